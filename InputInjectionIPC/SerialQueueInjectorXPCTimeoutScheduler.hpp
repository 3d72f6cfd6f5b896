#pragma once

#include <memory>
#include <string>

#include "InputInjectionIPC/InjectorXPCClientConnection.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// Runs each time-out action on one serial queue, by default labelled with the helper's bundle
// identifier followed by ".xpc-timeouts".
class SerialQueueInjectorXPCTimeoutScheduler final : public InjectorXPCTimeoutScheduling {
public:
    SerialQueueInjectorXPCTimeoutScheduler();
    explicit SerialQueueInjectorXPCTimeoutScheduler(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}

    std::shared_ptr<InjectorXPCTimeoutToken> schedule(double seconds, std::function<void()> action) override;

private:
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace veltrin
