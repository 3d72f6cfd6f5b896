#include "InputInjectionIPC/SerialQueueInjectorXPCTimeoutScheduler.hpp"

#include <chrono>

#include "InputInjectionIPC/InjectorXPCContract.hpp"

namespace veltrin {

namespace {
class TimerToken final : public InjectorXPCTimeoutToken {
public:
    explicit TimerToken(std::shared_ptr<SerialQueue::Timer> timer) : timer_(std::move(timer)) {}
    void cancel() override { timer_->cancel(); }

private:
    std::shared_ptr<SerialQueue::Timer> timer_;
};
}  // namespace

SerialQueueInjectorXPCTimeoutScheduler::SerialQueueInjectorXPCTimeoutScheduler()
    : queue_(std::make_shared<SerialQueue>(std::string(InjectorXPCContract::helperBundleIdentifier) + ".xpc-timeouts")) {}

std::shared_ptr<InjectorXPCTimeoutToken> SerialQueueInjectorXPCTimeoutScheduler::schedule(double seconds,
                                                                                         std::function<void()> action) {
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    return std::make_shared<TimerToken>(queue_->schedule(delay, std::nullopt, std::move(action)));
}

}  // namespace veltrin
