#include "PeerLink/BonjourBrowser.hpp"

#include <set>
#include <string>

namespace veltrin {

std::shared_ptr<BonjourBrowser> BonjourBrowser::make(ServiceBrowsingFactory makeServiceBrowser) {
    return std::shared_ptr<BonjourBrowser>(new BonjourBrowser(std::move(makeServiceBrowser)));
}

BonjourBrowser::BonjourBrowser(ServiceBrowsingFactory makeServiceBrowser)
    : queue_(std::make_shared<SerialQueue>("veltrin.browser")),
      core_(std::make_shared<BonjourBrowserCore>()),
      makeServiceBrowser_(std::move(makeServiceBrowser)) {}

BonjourBrowser::~BonjourBrowser() {
    // Platform callbacks never hold the browser strongly, so this does not run on the
    // platform browser's thread and may wait for that thread to end.
    if (browser_) browser_->cancel();
    browser_.reset();
}

void BonjourBrowser::setOnUpdate(std::function<void(const BonjourBrowserUpdate&)> handler) {
    core_->setOnUpdate(std::move(handler));
}

void BonjourBrowser::setOnPeersChanged(BonjourBrowserCore::PeersHandler handler) {
    core_->setOnPeersChanged(std::move(handler));
}

void BonjourBrowser::setOnError(BonjourBrowserCore::ErrorHandler handler) { core_->setOnError(std::move(handler)); }

void BonjourBrowser::start() {
    std::weak_ptr<BonjourBrowser> weak = weak_from_this();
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
        if (browser_) browser_->start(std::string(BonjourAdvertisement::serviceType), std::move(handlers));
    });
}

void BonjourBrowser::stop(std::function<void()> completion) {
    std::weak_ptr<BonjourBrowser> weak = weak_from_this();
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

std::optional<BonjourBrowserEvent> BonjourBrowser::event(const ServiceBrowserState& state) {
    return std::visit(
        [](const auto& payload) -> std::optional<BonjourBrowserEvent> {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, ServiceBrowserState::Ready>) {
                return BonjourBrowserEvent::ready();
            } else if constexpr (std::is_same_v<Case, ServiceBrowserState::Waiting>) {
                return BonjourBrowserEvent::waiting(payload.error);
            } else if constexpr (std::is_same_v<Case, ServiceBrowserState::Failed>) {
                return BonjourBrowserEvent::failed(payload.error);
            } else {
                return std::nullopt;
            }
        },
        state.value);
}

void BonjourBrowser::reconcile(BonjourBrowserCore& core, const std::vector<ServiceBrowseResult>& results) {
    std::set<std::string> seen;
    for (const auto& result : results) {
        const auto& name = result.endpoint.name;
        seen.insert(name);
        auto txt = BonjourAdvertisement::txtRecordDictionary(result.txtEntries);
        core.apply(BonjourBrowserEvent::updated({name, result.endpoint, BonjourAdvertisement::hintedPeerID(txt)}));
    }
    for (const auto& peer : core.currentPeers()) {
        if (!seen.contains(peer.displayName)) core.apply(BonjourBrowserEvent::removed(peer.displayName));
    }
}

}  // namespace veltrin
