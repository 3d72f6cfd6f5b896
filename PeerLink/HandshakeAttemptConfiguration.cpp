#include "PeerLink/HandshakeAttemptConfiguration.hpp"

namespace veltrin {

HandshakeAttemptConfigurationProvider HandshakeAttemptConfigurationProvider::fixed(
    HandshakeAttemptConfiguration configuration) {
    return HandshakeAttemptConfigurationProvider(
        [configuration = std::move(configuration)](std::shared_ptr<HandshakeAttemptTicket>, Completion completion) {
            completion(configuration);
        });
}

void HandshakeAttemptConfigurationProvider::resolve(std::shared_ptr<HandshakeAttemptTicket> ticket,
                                                    Completion completion) const {
    if (!ticket || !ticket->isCurrent()) {
        completion(std::nullopt);
        return;
    }
    resolveHandler_(ticket, [ticket, completion = std::move(completion)](
                                std::optional<HandshakeAttemptConfiguration> configuration) {
        if (!ticket->isCurrent()) {
            completion(std::nullopt);
            return;
        }
        completion(std::move(configuration));
    });
}

void HandshakeAttemptConfigurationProvider::resolve(Completion completion) const {
    resolve(std::make_shared<HandshakeAttemptTicket>(), std::move(completion));
}

}  // namespace veltrin
