#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeNetworkAccess.hpp"

namespace veltrin {
namespace {

using test_support::NetworkAccess;
using test_support::RovoriRuntimeInputRig;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;
using Outcome = std::expected<void, ManualInputControlError>;

// A return to simulation that cannot store its configuration (the stored record moved on
// beyond a pin) fails every time. Input control stays off and says why, but only until
// another control configuration is adopted: it never stays off for the life of the process.
TEST(RovoriRuntimeFailedReturn, AFailedReturnHoldsControlOffWithItsOwnErrorUntilAnotherControlConfigurationIsAdopted) {
    RovoriRuntimeInputRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    ActiveConfig moved = rig.config;
    moved.port = 50999;
    rig.harness.configuration->setActive(moved);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = rig.harness.run(r.returnToSimulation(1000));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, Outcome(std::unexpected(ManualInputControlError::configurationChanged)));
    }
    EXPECT_EQ(r.snapshot().failedReturnToSimulation, ManualInputControlError::configurationChanged);
    // The request names the failed return, not an input control that is "not active here".
    const auto refused = rig.harness.run(r.requestInputOwner(LeaseOwner::host));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, Outcome(std::unexpected(ManualInputControlError::configurationChanged)));
    Access::intake(r, rig.context(1), 1);
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());

    // A new pairing's control configuration is adopted and measured.
    ActiveConfig next = rig.config;
    next.port = 50200;
    NetworkAccess::applyActive(r, next);
    NetworkAccess::mode(r) = RuntimeMode::measuring(next);
    RovoriRuntimeTestAccess<RovoriRuntimeHarnessTag>::publishSnapshot(r);
    EXPECT_FALSE(r.snapshot().failedReturnToSimulation.has_value());
    Access::intake(r, rig.context(2), 1);
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(2));
    const auto answered = rig.harness.run(r.requestInputOwner(LeaseOwner::host));
    ASSERT_TRUE(answered);
    EXPECT_NE(*answered, Outcome(std::unexpected(ManualInputControlError::controlUnavailable)));
    EXPECT_NE(*answered, Outcome(std::unexpected(ManualInputControlError::configurationChanged)));
}

// Once the active configuration is rovori after all, a call ends the hold at once.
TEST(RovoriRuntimeFailedReturn, ACallFindingTheConfigurationAlreadyInRovoriEndsTheHold) {
    RovoriRuntimeInputRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    ActiveConfig moved = rig.config;
    moved.port = 50999;
    rig.harness.configuration->setActive(moved);
    ASSERT_TRUE(rig.harness.run(r.returnToSimulation(1000)));
    ASSERT_TRUE(Access::downgradeInFlight(r));

    // The stored record was put in rovori by other means and taken as it is.
    ActiveConfig rovori = rig.config;
    rovori.inputMode = InputMode::rovori;
    NetworkAccess::activeConfig(r) = rovori;
    NetworkAccess::mode(r) = RuntimeMode::measuring(rovori);
    ASSERT_TRUE(Access::downgradeInFlight(r));
    const auto result = rig.harness.run(r.returnToSimulation(1000));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Outcome{});
    EXPECT_FALSE(Access::downgradeInFlight(r));
    EXPECT_FALSE(r.snapshot().failedReturnToSimulation.has_value());
}

}  // namespace
}  // namespace veltrin
