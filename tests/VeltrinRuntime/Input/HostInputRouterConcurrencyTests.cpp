#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/VeltrinRuntime/Input/HostInputRouterHarness.hpp"

namespace veltrin {
namespace {

using namespace router_test;

// Polls `condition` for up to 30 s.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The capture thread routes key presses while the link thread completes routes and the
// control side renews the lease again and again, then returns input: nothing is lost or
// numbered twice, and the host settles.
TEST(HostInputRouterConcurrency, CaptureLinkAndRenewalsInterleave) {
    constexpr int eventCount = 200;  // below the hold limit, whatever the interleaving
    constexpr std::uint64_t renewals = 20;
    RouterDriver d;
    d.installNeutralBaseline();
    ASSERT_TRUE(d.router->publishRemote(routePermit(2)).has_value());

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::uint64_t> toComplete;
    std::vector<std::uint64_t> sequences;
    bool captureDone = false;
    const auto deliver = [&](const HostRoutedInput& routed) {
        std::lock_guard guard(mutex);
        if (routed.reliableSequence) sequences.push_back(routed.reliableSequence->rawValue());
        toComplete.push_back(routed.routeID);
        wake.notify_all();
    };

    std::thread capture([&] {
        for (int i = 0; i < eventCount; ++i) {
            const auto ticket = d.router->beginCallback();
            if (!ticket) continue;
            const auto decision = d.router->route(captured(i % 2 == 0 ? keyDown(aKey) : keyUp(aKey)), *ticket, at(1000));
            d.router->finishCallback(*ticket);
            if (const auto* routed = std::get_if<HostInputRouteDecision::ConsumeEnqueue>(&decision.value)) {
                deliver(routed->routed);
            }
        }
        std::lock_guard guard(mutex);
        captureDone = true;
        wake.notify_all();
    });
    std::atomic<bool> stopLink{false};
    std::thread link([&] {
        std::unique_lock guard(mutex);
        while (!stopLink) {
            wake.wait_for(guard, std::chrono::milliseconds(5), [&] { return !toComplete.empty() || stopLink; });
            while (!toComplete.empty()) {
                const auto id = toComplete.front();
                toComplete.pop_front();
                guard.unlock();
                d.router->completeEnqueue(id);
                guard.lock();
            }
        }
    });

    std::uint64_t generation = 2;
    for (std::uint64_t lease = 2; lease < 2 + renewals; ++lease) {
        const auto barrier = d.router->publishRemote(holdPermit(generation + 1, fence(1, lease)));
        ASSERT_TRUE(barrier.has_value());
        ASSERT_TRUE(eventually([&] { return d.router->isDrained(**barrier); }));
        const auto held = d.router->commitHeldEvents(routePermit(generation + 2, fence(1, lease)), **barrier, at(1000));
        ASSERT_TRUE(held.has_value());
        for (const auto& routed : held->routed) deliver(routed);
        generation += 2;
    }
    capture.join();
    // A callback that began under the last hold and routed after its commit held its event
    // for the next renewal: one more renewal, with capture finished, commits it.
    {
        const std::uint64_t lease = 2 + renewals;
        const auto barrier = d.router->publishRemote(holdPermit(generation + 1, fence(1, lease)));
        ASSERT_TRUE(barrier.has_value());
        ASSERT_TRUE(eventually([&] { return d.router->isDrained(**barrier); }));
        const auto held = d.router->commitHeldEvents(routePermit(generation + 2, fence(1, lease)), **barrier, at(1000));
        ASSERT_TRUE(held.has_value());
        for (const auto& routed : held->routed) deliver(routed);
        generation += 2;
    }
    const auto lastFence = fence(1, 2 + renewals);
    const auto quarantine = d.router->publishRemote(quarantinePermit(generation + 1, lastFence));
    ASSERT_TRUE(quarantine.has_value());
    ASSERT_TRUE(eventually([&] { return d.router->completeDrainBarrier(**quarantine); }));
    stopLink = true;
    link.join();

    EXPECT_TRUE(d.projection().quarantineNeutral);
    EXPECT_FALSE(d.projection().abort.has_value());
    ASSERT_TRUE(d.router->settleHost(generation + 2, {generation + 1, lastFence, HostReturnSettlementBasis::cleanRevocation})
                    .has_value());
    std::sort(sequences.begin(), sequences.end());
    ASSERT_EQ(sequences.size(), static_cast<std::size_t>(eventCount));
    for (std::size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], i + 1);
}

}  // namespace
}  // namespace veltrin
