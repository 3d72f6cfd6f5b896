#include "PeerLink/AttemptConfigurationLookup.hpp"

#include <system_error>

namespace veltrin {

void lookUpAttemptConfiguration(HandshakeAttemptConfigurationProvider provider,
                                std::shared_ptr<HandshakeAttemptTicket> ticket, std::shared_ptr<SerialQueue> linkQueue,
                                std::function<void(std::optional<HandshakeAttemptConfiguration>)> deliver) {
    // The worker queue keeps itself alive until the provider has been asked, then ends
    // on its own thread.
    std::shared_ptr<SerialQueue> worker;
    try {
        worker = std::make_shared<SerialQueue>("veltrin.link.configuration");
    } catch (const std::system_error&) {
        // No thread to be had (a task limit): no configuration for this attempt.
        ticket->invalidate();
        linkQueue->async([deliver = std::move(deliver)] { deliver(std::nullopt); });
        return;
    }
    worker->async([worker, provider = std::move(provider), ticket = std::move(ticket),
                   linkQueue = std::move(linkQueue), deliver = std::move(deliver)]() mutable {
        provider.resolve(ticket, [linkQueue, deliver](std::optional<HandshakeAttemptConfiguration> configuration) {
            linkQueue->async([deliver, configuration = std::move(configuration)] { deliver(configuration); });
        });
        worker.reset();
    });
}

}  // namespace veltrin
