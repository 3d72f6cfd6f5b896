#include "VeltrinRuntime/AsyncDeadline.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <asio/use_awaitable.hpp>

#include "Toolkit/DetachedTaskPool.hpp"

namespace veltrin {

std::uint64_t AsyncDeadline::timerNanoseconds(double timeoutMs) {
    if (std::isnan(timeoutMs) || timeoutMs <= 0) return 0;
    const double nanoseconds = std::round(timeoutMs * 1e6);
    // 2^64 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 18446744073709551616.0;
    if (nanoseconds >= limit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nanoseconds);
}

asio::awaitable<DeadlineOutcome> AsyncDeadline::race(RuntimeScheduler& timers, double timeoutMs,
                                                     std::function<asio::awaitable<void>()> work) {
    auto resolver = std::make_shared<OneShotResolver>();
    const double delayMs = static_cast<double>(timerNanoseconds(timeoutMs)) / 1e6;
    std::shared_ptr<RuntimeTimerToken> timer =
        timers.scheduleOnce(delayMs, [resolver] { resolver->resolve(DeadlineOutcome::timedOut); });
    spawnDetached([resolver, timer, work = std::move(work)]() -> asio::awaitable<void> {
        try {
            co_await work();
        } catch (...) {
            // Work that ends by throwing has ended all the same.
        }
        resolver->resolve(DeadlineOutcome::completed);
        timer->cancel();
    });
    co_return co_await resolver->value(asio::use_awaitable);
}

}  // namespace veltrin
