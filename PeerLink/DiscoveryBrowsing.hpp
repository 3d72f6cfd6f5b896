#pragma once

#include <functional>

#include "PeerLink/DnsSdBrowserUpdate.hpp"

namespace veltrin {

// The local-network service browser as the runtime uses it.
class DiscoveryBrowsing {
public:
    virtual ~DiscoveryBrowsing() = default;

    virtual void setOnUpdate(std::function<void(const DnsSdBrowserUpdate&)> handler) = 0;
    virtual void start() = 0;
    // The completion runs once the browser has stopped and will report nothing more.
    virtual void stop(std::function<void()> completion) = 0;
};

// Stands in where no browsing is wanted: reports nothing, completes a stop at once.
class InactiveDiscoveryBrowser final : public DiscoveryBrowsing {
public:
    void setOnUpdate(std::function<void(const DnsSdBrowserUpdate&)>) override {}
    void start() override {}
    void stop(std::function<void()> completion) override {
        if (completion) completion();
    }
};

}  // namespace veltrin
