#include "VeltrinRuntime/Input/InputRuntimeState.hpp"

#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/InputTestBuilders.hpp"

namespace veltrin {
namespace {

using namespace test;

TEST(InputRuntimeState, SafetyReasonComesFromTheTransferState) {
    const ContinuousInstant deadline{5'000'000'000};
    const struct {
        InputTransferState state;
        std::optional<SafetyReason> reason;
    } cases[] = {
        {InputTransferState::stableHost(), std::nullopt},
        {InputTransferState::preparingSatellite(), std::nullopt},
        {InputTransferState::stableSatellite(), std::nullopt},
        {InputTransferState::renewingGeneration(), std::nullopt},
        {InputTransferState::revokingSatellite(SafetyReason::network), SafetyReason::network},
        {InputTransferState::failingBackSatellite(SafetyReason::lease, deadline), SafetyReason::lease},
        {InputTransferState::emergencyFailback(SafetyReason::tap, std::nullopt), SafetyReason::tap},
        {InputTransferState::pausedHost(SafetyReason::panic), SafetyReason::panic},
    };
    for (const auto& c : cases) EXPECT_EQ(safetyReasonOf(c.state), c.reason) << c.state.description();
}

TEST(InputRuntimeState, BuiltFromTheAuthorityMachine) {
    InputAuthorityMachine machine;
    const InputRuntimeState fresh(InputMode::rovori, machine, InputReadinessProjection::unavailable(),
                                  InputReadinessProjection::unavailable(), false);
    EXPECT_EQ(fresh, InputRuntimeState::initial());

    (void)machine.handle(InputAuthorityEvent::panic(true));
    ASSERT_EQ(machine.state(), InputTransferState::pausedHost(SafetyReason::panic));
    InputReadinessProjection satellite = InputReadinessProjection::unavailable();
    satellite.sessionID = session(4);
    const InputRuntimeState paused(InputMode::control, machine, InputReadinessProjection::unavailable(), satellite,
                                   true);
    EXPECT_EQ(paused, InputRuntimeState(InputMode::control, LeaseOwner::host, LeaseOwner::host,
                                        InputTransferState::pausedHost(SafetyReason::panic),
                                        InputRoutingMode::hostPassThrough, InputReadinessProjection::unavailable(),
                                        satellite, SafetyReason::panic, true));
}

TEST(InputRuntimeState, InitialHasTheHostInForce) {
    const InputRuntimeState initial = InputRuntimeState::initial();
    EXPECT_EQ(initial.mode, InputMode::rovori);
    EXPECT_EQ(initial.desiredOwner, LeaseOwner::host);
    EXPECT_EQ(initial.effectiveOwner, LeaseOwner::host);  // present, not indeterminate
    EXPECT_EQ(initial.transferState, InputTransferState::stableHost());
    EXPECT_EQ(initial.routing, InputRoutingMode::hostPassThrough);
    EXPECT_EQ(initial.hostReadiness, InputReadinessProjection::unavailable());
    EXPECT_EQ(initial.satelliteReadiness, InputReadinessProjection::unavailable());
    EXPECT_EQ(initial.safetyReason, std::nullopt);
    EXPECT_FALSE(initial.cleanupUncertain);

    const InputReadinessProjection none = InputReadinessProjection::unavailable();
    EXPECT_EQ(none.sessionID, std::nullopt);
    EXPECT_EQ(none.flags, InputReadinessFlags(0));
    EXPECT_FALSE(none.isFresh || none.canAcquire || none.activeHealth);
}

TEST(InputRuntimeState, EqualityComparesEveryField) {
    InputReadinessProjection projection = InputReadinessProjection::unavailable();
    projection.effectiveSelfTestAgeMilliseconds = 1000;
    InputRuntimeState older = InputRuntimeState::initial();
    older.satelliteReadiness = projection;
    InputRuntimeState aged = older;
    EXPECT_EQ(aged, older);
    aged.satelliteReadiness.effectiveSelfTestAgeMilliseconds = 1001;
    EXPECT_NE(aged, older);

    InputRuntimeState indeterminate = InputRuntimeState::initial();
    indeterminate.effectiveOwner.reset();
    EXPECT_NE(indeterminate, InputRuntimeState::initial());
    InputRuntimeState uncertain = InputRuntimeState::initial();
    uncertain.cleanupUncertain = true;
    EXPECT_NE(uncertain, InputRuntimeState::initial());
}

}  // namespace
}  // namespace veltrin
