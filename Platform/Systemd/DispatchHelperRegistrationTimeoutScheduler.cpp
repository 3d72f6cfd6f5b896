#include "Platform/Systemd/DispatchHelperRegistrationTimeoutScheduler.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

#include "Platform/Systemd/DispatchHelperRegistrationTimeoutToken.hpp"

namespace veltrin {

DispatchHelperRegistrationTimeoutScheduler::DispatchHelperRegistrationTimeoutScheduler(std::string queueLabel)
    : queue_(std::make_shared<SerialQueue>(std::move(queueLabel))) {}

std::shared_ptr<HelperRegistrationTimeoutToken> DispatchHelperRegistrationTimeoutScheduler::schedule(
    double delaySeconds, std::function<void()> action) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // A day is far beyond any time-out the service may use; it also keeps the
    // conversion to nanoseconds in range.
    const double seconds = std::isfinite(delaySeconds) && delaySeconds > 0 ? std::min(delaySeconds, 86'400.0) : 0.0;
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    auto timer = queue_->schedule(delay, std::nullopt, [cancelled, action = std::move(action)] {
        if (!cancelled->exchange(true)) action();
    });
    return std::make_shared<DispatchHelperRegistrationTimeoutToken>(std::move(cancelled), std::move(timer));
}

}  // namespace veltrin
