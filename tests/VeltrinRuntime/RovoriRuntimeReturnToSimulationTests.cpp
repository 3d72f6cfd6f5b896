#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeShutdownRig.hpp"

namespace veltrin {
namespace {

using test_support::FakeRuntimeConfigurationManager;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::StartedOperation;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeShutdownTag>;
using Operation = FakeRuntimeConfigurationManager::Operation;
using Result = std::expected<void, ManualInputControlError>;

ActiveConfig controlConfig() {
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.inputMode = InputMode::control;
    return config;
}

ActiveConfig asRovori(ActiveConfig config) {
    config.inputMode = InputMode::rovori;
    return config;
}

struct SimulationRig {
    RovoriRuntimeHarness harness;

    explicit SimulationRig(RuntimeMode mode, ActiveConfig config = controlConfig())
        : harness(options(std::move(mode), std::move(config))) {}
    static RovoriRuntimeHarnessOptions options(RuntimeMode mode, ActiveConfig config) {
        RovoriRuntimeHarnessOptions made;
        made.mode = std::move(mode);
        made.activeConfig = std::move(config);
        return made;
    }
    RovoriRuntimeCore& r() { return harness.state(); }
    FakeRuntimeConfigurationManager& store() { return *harness.configuration; }
    StartedOperation<Result> call(double timeoutMs = 1000) {
        return StartedOperation<Result>(*harness.scheduler, harness.runtime->returnToSimulation(timeoutMs));
    }
};

TEST(RovoriRuntimeReturnToSimulation, AConfigurationAlreadyInRovoriReturnsAtOnceEvenDuringAnotherChange) {
    SimulationRig rig(RuntimeMode::measuring(asRovori(controlConfig())), asRovori(controlConfig()));
    Access::mutationInFlight(rig.r()) = true;
    auto call = rig.call();
    ASSERT_TRUE(call.ended());
    EXPECT_TRUE(call.value().has_value());
    EXPECT_FALSE(Access::inputDowngradeInFlight(rig.r()));
    EXPECT_TRUE(rig.store().calls().empty());
}

TEST(RovoriRuntimeReturnToSimulation, RefusesWhatItCannotActOnAndClosesNothing) {
    struct Case {
        const char* name;
        RuntimeMode mode;
        bool mutationInFlight;
    };
    const Case cases[] = {
        {"onboarding", RuntimeMode::onboarding(OnboardingDraft::fresh()), false},
        {"calibrating", RuntimeMode::calibrating(CalibrationContext::active(controlConfig())), false},
        {"measuring another configuration", RuntimeMode::measuring(asRovori(controlConfig())), false},
        {"another change in flight", RuntimeMode::measuring(controlConfig()), true},
    };
    for (const Case& c : cases) {
        SimulationRig rig(c.mode);
        Access::activeConfig(rig.r()) = controlConfig();
        Access::mutationInFlight(rig.r()) = c.mutationInFlight;
        auto call = rig.call();
        ASSERT_TRUE(call.ended()) << c.name;
        EXPECT_EQ(call.value(), Result(std::unexpected(ManualInputControlError::configurationChanged))) << c.name;
        EXPECT_FALSE(Access::inputDowngradeInFlight(rig.r())) << c.name;
        EXPECT_EQ(Access::mutationInFlight(rig.r()), c.mutationInFlight) << c.name;
        EXPECT_TRUE(rig.store().calls().empty()) << c.name;
    }
}

TEST(RovoriRuntimeReturnToSimulation, StoresAndAdoptsTheRovoriConfigurationWhileMeasuring) {
    SimulationRig rig(RuntimeMode::measuring(controlConfig()));
    auto call = rig.call();
    ASSERT_TRUE(call.ends());
    EXPECT_TRUE(call.value().has_value());
    EXPECT_EQ(rig.store().active(), asRovori(controlConfig()));
    EXPECT_EQ(rig.r().mode(), RuntimeMode::measuring(asRovori(controlConfig())));
    EXPECT_EQ(Access::activeConfig(rig.r()), asRovori(controlConfig()));
    EXPECT_FALSE(Access::inputDowngradeInFlight(rig.r()));
    EXPECT_FALSE(Access::mutationInFlight(rig.r()));
    EXPECT_EQ(rig.harness.published.back(), rig.r().snapshot());
}

TEST(RovoriRuntimeReturnToSimulation, WhilePausedTheRuntimeStaysPaused) {
    SimulationRig rig(RuntimeMode::paused(PauseContext::user));
    Access::activeConfig(rig.r()) = controlConfig();
    auto call = rig.call();
    ASSERT_TRUE(call.ends());
    EXPECT_TRUE(call.value().has_value());
    EXPECT_EQ(rig.r().mode(), RuntimeMode::paused(PauseContext::user));
    EXPECT_EQ(Access::activeConfig(rig.r()), asRovori(controlConfig()));
}

TEST(RovoriRuntimeReturnToSimulation, ASettlementTimeOutKeepsControlOnDiskUntilALaterCallSucceeds) {
    SimulationRig rig(RuntimeMode::measuring(controlConfig()));
    auto& r = rig.r();
    Access::inputClosing(r) = true;  // a return to the host that does not settle in time

    auto first = rig.call(1000);
    rig.harness.scheduler->advance(999);
    EXPECT_FALSE(first.endsWithoutMoreTime());
    rig.harness.scheduler->advance(1);
    ASSERT_TRUE(first.ends());
    EXPECT_EQ(first.value(), Result(std::unexpected(ManualInputControlError::settlementTimedOut)));
    EXPECT_EQ(rig.store().active(), controlConfig());
    EXPECT_EQ(rig.r().mode(), RuntimeMode::measuring(controlConfig()));
    EXPECT_TRUE(Access::inputDowngradeInFlight(r));
    EXPECT_FALSE(Access::mutationInFlight(r));

    Access::settleInput(r);
    auto second = rig.call(1000);
    ASSERT_TRUE(second.ends());
    EXPECT_TRUE(second.value().has_value());
    EXPECT_FALSE(Access::inputDowngradeInFlight(r));
    EXPECT_EQ(rig.store().active(), asRovori(controlConfig()));
}

TEST(RovoriRuntimeReturnToSimulation, APinAuthenticatedMeanwhileIsCarriedIntoASecondPersist) {
    ActiveConfig unpinned = controlConfig();
    unpinned.expectedPeerID.reset();
    SimulationRig rig(RuntimeMode::measuring(unpinned), unpinned);
    rig.store().setActive(controlConfig());  // the handshake pinned the peer on disk

    auto call = rig.call();
    ASSERT_TRUE(call.ends());
    EXPECT_TRUE(call.value().has_value());
    EXPECT_EQ(rig.store().callCount(Operation::persistRovoriInputMode), 2u);
    EXPECT_EQ(rig.store().active(), asRovori(controlConfig()));
    EXPECT_EQ(rig.r().mode(), RuntimeMode::measuring(asRovori(controlConfig())));
}

TEST(RovoriRuntimeReturnToSimulation, AStoredConfigurationChangedBeyondThePinIsRefused) {
    ActiveConfig changed = controlConfig();
    changed.port = 50999;
    SimulationRig rig(RuntimeMode::measuring(controlConfig()));
    rig.store().setActive(changed);

    auto call = rig.call();
    ASSERT_TRUE(call.ends());
    EXPECT_EQ(call.value(), Result(std::unexpected(ManualInputControlError::configurationChanged)));
    EXPECT_EQ(rig.store().callCount(Operation::persistRovoriInputMode), 1u);
    EXPECT_EQ(rig.store().active(), changed);
    EXPECT_TRUE(Access::inputDowngradeInFlight(rig.r()));
    EXPECT_FALSE(Access::mutationInFlight(rig.r()));
}

TEST(RovoriRuntimeReturnToSimulation, OnlyAnAddedExpectedPeerCountsAsAnAuthenticatedPin) {
    SimulationRig rig(RuntimeMode::paused(PauseContext::user));
    ActiveConfig original = controlConfig();
    original.expectedPeerID.reset();
    ActiveConfig pinned = original;
    pinned.expectedPeerID = configuration_test::peerB();
    ActiveConfig pinnedAndMoved = pinned;
    pinnedAndMoved.port = 50999;
    ActiveConfig otherPin = controlConfig();
    otherPin.expectedPeerID = configuration_test::peerA();

    EXPECT_TRUE(Access::differsOnlyByAuthenticatedPin(rig.r(), original, pinned));
    EXPECT_FALSE(Access::differsOnlyByAuthenticatedPin(rig.r(), original, original));
    EXPECT_FALSE(Access::differsOnlyByAuthenticatedPin(rig.r(), pinned, original));
    EXPECT_FALSE(Access::differsOnlyByAuthenticatedPin(rig.r(), original, pinnedAndMoved));
    EXPECT_FALSE(Access::differsOnlyByAuthenticatedPin(rig.r(), controlConfig(), otherPin));
}

}  // namespace
}  // namespace veltrin
