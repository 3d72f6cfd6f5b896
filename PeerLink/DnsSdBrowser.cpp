#include "PeerLink/DnsSdBrowser.hpp"

#include <vector>

namespace veltrin {

std::shared_ptr<DnsSdBrowser> DnsSdBrowser::make(ServiceBrowsingFactory makeServiceBrowser) {
    return std::shared_ptr<DnsSdBrowser>(new DnsSdBrowser(std::move(makeServiceBrowser)));
}

DnsSdBrowser::DnsSdBrowser(ServiceBrowsingFactory makeServiceBrowser)
    : queue_(std::make_shared<SerialQueue>("veltrin.browser")),
      core_(std::make_shared<DnsSdBrowserCore>()),
      makeServiceBrowser_(std::move(makeServiceBrowser)) {}

DnsSdBrowser::~DnsSdBrowser() {
    // Platform callbacks never hold the browser strongly, so this does not run on the
    // platform browser's thread and may wait for that thread to end.
    if (browser_) browser_->cancel();
    browser_.reset();
}

void DnsSdBrowser::setOnUpdate(std::function<void(const DnsSdBrowserUpdate&)> handler) {
    core_->setOnUpdate(std::move(handler));
}

void DnsSdBrowser::setOnPeersChanged(DnsSdBrowserCore::PeersHandler handler) {
    core_->setOnPeersChanged(std::move(handler));
}

void DnsSdBrowser::setOnError(DnsSdBrowserCore::ErrorHandler handler) { core_->setOnError(std::move(handler)); }

void DnsSdBrowser::start() {
    std::weak_ptr<DnsSdBrowser> weak = weak_from_this();
    auto queue = queue_;
    ServiceBrowsing::Handlers handlers;
    handlers.onState = [weak, queue](const ServiceBrowserState& state) {
        queue->async([weak, state] {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            if (auto mapped = event(state)) self->core_->apply(*mapped);
        });
    };
    handlers.onResults = [weak, queue](const std::vector<ServiceBrowseResult>& results) {
        queue->async([weak, results] {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            reconcile(*self->core_, results);
        });
    };
    // Made and started on the queue, so a stop queued meanwhile always finds it.
    queue_->sync([&] {
        if (started_ || stopped_) return;
        started_ = true;
        browser_ = makeServiceBrowser_ ? makeServiceBrowser_() : nullptr;
        if (browser_) browser_->start(std::string(DnsSdAdvertisement::serviceType), std::move(handlers));
    });
}

void DnsSdBrowser::stop(std::function<void()> completion) {
    std::weak_ptr<DnsSdBrowser> weak = weak_from_this();
    queue_->async([weak, completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            self->stopped_ = true;
            self->core_->cancel();
            if (self->browser_) {
                self->browser_->cancel();
                self->browser_.reset();
            }
        }
        if (completion) completion();
    });
}

std::optional<DnsSdBrowserEvent> DnsSdBrowser::event(const ServiceBrowserState& state) {
    return std::visit(
        [](const auto& payload) -> std::optional<DnsSdBrowserEvent> {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, ServiceBrowserState::Ready>) {
                return DnsSdBrowserEvent::ready();
            } else if constexpr (std::is_same_v<Case, ServiceBrowserState::Waiting>) {
                return DnsSdBrowserEvent::waiting(payload.error);
            } else if constexpr (std::is_same_v<Case, ServiceBrowserState::Failed>) {
                return DnsSdBrowserEvent::failed(payload.error);
            } else {
                return std::nullopt;
            }
        },
        state.value);
}

void DnsSdBrowser::reconcile(DnsSdBrowserCore& core, const std::vector<ServiceBrowseResult>& results) {
    std::vector<DiscoveredPeer> set;
    set.reserve(results.size());
    for (const auto& result : results) {
        auto txt = DnsSdAdvertisement::txtRecordDictionary(result.txtEntries);
        set.push_back({result.endpoint.name, result.endpoint, DnsSdAdvertisement::hintedPeerID(txt)});
    }
    core.reconcile(set);
}

}  // namespace veltrin
