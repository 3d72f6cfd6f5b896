#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "PeerLink/DnsSdAdvertisement.hpp"
#include "PeerLink/DnsSdBrowserCore.hpp"
#include "PeerLink/DiscoveryBrowsing.hpp"
#include "PeerLink/ServiceBrowsing.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// Browses the local network for our service type and keeps the found peers in its
// core. Every platform callback and the stop work run on its queue, "veltrin.browser";
// callbacks hold the browser weakly and are dropped once it is stopped or gone.
// One start per object: a stopped browser stays stopped.
class DnsSdBrowser final : public DiscoveryBrowsing, public std::enable_shared_from_this<DnsSdBrowser> {
public:
    using ServiceBrowsingFactory = std::function<std::unique_ptr<ServiceBrowsing>()>;

    // `makeServiceBrowser` makes the platform browser when browsing starts.
    static std::shared_ptr<DnsSdBrowser> make(ServiceBrowsingFactory makeServiceBrowser);
    ~DnsSdBrowser() override;

    void setOnUpdate(std::function<void(const DnsSdBrowserUpdate&)> handler) override;
    void setOnPeersChanged(DnsSdBrowserCore::PeersHandler handler);
    void setOnError(DnsSdBrowserCore::ErrorHandler handler);

    void start() override;
    // Returns at once; the completion runs exactly once, on the queue, after which
    // nothing more is reported. Also when the browser is released before the stop ran.
    void stop(std::function<void()> completion) override;

    std::vector<DiscoveredPeer> currentPeers() const { return core_->currentPeers(); }

    // A platform state as a table event: ready, waiting and failed carry over;
    // setup and cancelled give nothing.
    static std::optional<DnsSdBrowserEvent> event(const ServiceBrowserState& state);

    // Folds a complete result set into the core at once (DnsSdBrowserCore::reconcile).
    static void reconcile(DnsSdBrowserCore& core, const std::vector<ServiceBrowseResult>& results);

private:
    explicit DnsSdBrowser(ServiceBrowsingFactory makeServiceBrowser);

    // Declared first so it is destroyed last: work still queued when the browser goes
    // runs before the queue's thread ends.
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<DnsSdBrowserCore> core_;
    ServiceBrowsingFactory makeServiceBrowser_;
    // Touched on the queue only (and by the destructor).
    std::unique_ptr<ServiceBrowsing> browser_;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace veltrin
