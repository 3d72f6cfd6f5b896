// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleAccess.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"

namespace veltrin {
namespace {

using test_support::RovoriRuntimeInputRig;
using InputAccess = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeLifecycleTag>;

bool runs(RovoriRuntimeInputRig& rig, asio::awaitable<void> operation) {
    return rig.harness.run(test_support::completing(std::move(operation))).has_value();
}

TEST(RovoriRuntimePauseInput, PauseSuspendsTheInputSessionAndResumeReleasesItOnceGranted) {
    RovoriRuntimeInputRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    InputAccess::start(r, rig.context(1), 1);
    InputAccess::automatic(r) = AutomaticInputControlState::active;
    const std::uint64_t evidenceSequence = InputAccess::satelliteOperationSequence(r);
    InputAccess::satelliteOperation(r) = 5;

    ASSERT_TRUE(runs(rig, r.pause()));
    EXPECT_EQ(Access::mode(r), RuntimeMode::paused(PauseContext::user));
    EXPECT_TRUE(InputAccess::inputSuspended(r));
    EXPECT_TRUE(InputAccess::plane(r).isSuspended());
    EXPECT_EQ(InputAccess::automatic(r), AutomaticInputControlState::paused);
    EXPECT_EQ(InputAccess::satelliteOperationSequence(r), evidenceSequence + 1);
    EXPECT_FALSE(InputAccess::satelliteOperation(r).has_value()) << "an evidence operation in flight is dropped";
    EXPECT_TRUE(InputAccess::hasInputTick(r));

    // Not granted: measuring again, the plane still suspended.
    HostInputPermissionState missing = test_support::grantedHostPermissions();
    missing.captureSuppression = InputCapabilityStatus::error(InputPermissionIssue::captureProbeNotObserved);
    rig.permissions->immediate = RoleInputPermissionState::host(missing);
    ASSERT_TRUE(runs(rig, r.resume()));
    EXPECT_EQ(Access::mode(r), RuntimeMode::measuring(rig.config));
    EXPECT_TRUE(InputAccess::inputSuspended(r));
    EXPECT_TRUE(InputAccess::plane(r).isSuspended());
    EXPECT_EQ(InputAccess::permissions(r), RoleInputPermissionState::host(missing));

    // Granted after another pause: the plane runs again.
    ASSERT_TRUE(runs(rig, r.pause()));
    rig.permissions->immediate = RoleInputPermissionState::host(test_support::grantedHostPermissions());
    ASSERT_TRUE(runs(rig, r.resume()));
    EXPECT_EQ(Access::mode(r), RuntimeMode::measuring(rig.config));
    EXPECT_FALSE(InputAccess::inputSuspended(r));
    EXPECT_FALSE(InputAccess::plane(r).isSuspended());
}

TEST(RovoriRuntimePauseInput, AClosingInputSessionIsLeftToItsReturn) {
    RovoriRuntimeInputRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    InputAccess::start(r, rig.context(1), 1);
    InputAccess::inputClosing(r) = true;
    ASSERT_TRUE(runs(rig, r.pause()));
    EXPECT_EQ(Access::mode(r), RuntimeMode::paused(PauseContext::user));
    EXPECT_FALSE(InputAccess::inputSuspended(r));
    EXPECT_FALSE(InputAccess::plane(r).isSuspended());
}

TEST(RovoriRuntimeInputSettlementConcurrency, TheInputSessionsResetResumesAWaiterThatTimedOut) {
    RovoriRuntimeInputRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    InputAccess::start(r, rig.context(1), 1);
    InputAccess::inputClosing(r) = true;
    auto bounded = std::make_shared<std::optional<DeadlineOutcome>>();
    auto race = [](RovoriRuntimeCore& runtime, std::shared_ptr<std::optional<DeadlineOutcome>> out) -> asio::awaitable<void> {
        out->emplace(co_await Access::waitForInputSettlement(runtime, 100));
    };
    asio::co_spawn(MainExecutorAsioAdapter(rig.scheduler()), race(r, bounded), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(rig.scheduler(), [&] { return InputAccess::settlementWaiters(r).size() == 1; }));
    rig.scheduler().advance(100);
    ASSERT_TRUE(test_support::runDueUntil(rig.scheduler(), [&] { return bounded->has_value(); }));
    EXPECT_EQ(**bounded, DeadlineOutcome::timedOut);
    ASSERT_EQ(InputAccess::settlementWaiters(r).size(), 1u);

    auto settled = std::make_shared<bool>(false);
    auto wait = [](RovoriRuntimeCore& runtime, std::shared_ptr<bool> done) -> asio::awaitable<void> {
        co_await Access::waitUntilInputSettled(runtime);
        *done = true;
    };
    asio::co_spawn(MainExecutorAsioAdapter(rig.scheduler()), wait(r, settled), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(rig.scheduler(), [&] { return InputAccess::settlementWaiters(r).size() == 2; }));
    InputAccess::reset(r, true, false);
    ASSERT_TRUE(test_support::runDueUntil(rig.scheduler(), [&] { return *settled; }));
    EXPECT_FALSE(InputAccess::inputClosing(r));
    EXPECT_TRUE(InputAccess::settlementWaiters(r).empty());
}

}  // namespace
}  // namespace veltrin
