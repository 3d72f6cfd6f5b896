#include "VeltrinRuntime/Input/InputAuthorityJournalTracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VeltrinRuntime/Support/InputTestBuilders.hpp"

namespace veltrin {
namespace {

using namespace test;
using namespace test::input_states;
using Reason = JournalEntry::InputAuthorityReason;

JournalEntry authorityEntry(double tsMs, const char* from, const char* to, std::optional<double> latencyMs,
                            Reason reason) {
    return JournalEntry(tsMs, JournalEntry::Kind::inputAuthority, std::nullopt, from, to, latencyMs, std::nullopt,
                        reason);
}

InputRuntimeState indeterminate(InputTransferState transfer, LeaseOwner desired = LeaseOwner::host) {
    return InputRuntimeStateFields{.desiredOwner = desired, .effectiveOwner = std::nullopt,
                                   .transferState = std::move(transfer),
                                   .routing = InputRoutingMode::unavailable}
        .state();
}

TEST(InputAuthorityJournalTracker, HandoverAndReturnGiveOneEntryEach) {
    InputAuthorityJournalTracker tracker;
    EXPECT_EQ(tracker.observe(hostSettled(), 0, std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.observe(preparingSatellite(), 100, std::nullopt), std::nullopt);
    // A change to the satellite is committed, whatever reason is given.
    EXPECT_EQ(tracker.observe(satelliteSettled(), 300, Reason::gaze),
              authorityEntry(300, "host", "satellite", 200, Reason::committed));
    EXPECT_EQ(tracker.transitionStartedAtMs(), std::nullopt);

    EXPECT_EQ(tracker.observe(revokingSatellite(SafetyReason::network), 1000, std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.observe(revokingSatellite(SafetyReason::network), 1100, std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.transitionStartedAtMs(), 1000);
    EXPECT_EQ(tracker.observe(pausedHost(SafetyReason::network), 1250, std::nullopt),
              authorityEntry(1250, "satellite", "host", 250, Reason::network));
    EXPECT_EQ(tracker.observe(pausedHost(SafetyReason::network), 1300, std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.transitionStartedAtMs(), std::nullopt);
    EXPECT_EQ(tracker.pendingReason(), std::nullopt);
}

TEST(InputAuthorityJournalTracker, ChangeSeenOnlyWhenSettledHasNoLatency) {
    InputAuthorityJournalTracker tracker;
    EXPECT_EQ(tracker.observe(satelliteSettled(), 500, std::nullopt),
              authorityEntry(500, "host", "satellite", std::nullopt, Reason::committed));
    EXPECT_EQ(tracker.observe(hostSettled(), 900, Reason::userRequest),
              authorityEntry(900, "satellite", "host", std::nullopt, Reason::userRequest));
}

TEST(InputAuthorityJournalTracker, AbsentOwnerIsIndeterminate) {
    InputAuthorityJournalTracker tracker;
    const InputRuntimeState lost = indeterminate(InputTransferState::emergencyFailback(SafetyReason::tap, std::nullopt));
    // Not settled: the timing restarts with the written reason.
    EXPECT_EQ(tracker.observe(lost, 100, std::nullopt), authorityEntry(100, "host", "indeterminate", 0, Reason::tap));
    EXPECT_EQ(tracker.transitionStartedAtMs(), 100);
    EXPECT_EQ(tracker.pendingReason(), Reason::tap);
    EXPECT_EQ(tracker.observe(lost, 150, std::nullopt), std::nullopt);  // absent to absent
    EXPECT_EQ(tracker.observe(satelliteSettled(), 400, Reason::network),
              authorityEntry(400, "indeterminate", "satellite", 300, Reason::committed));
}

TEST(InputAuthorityJournalTracker, ReasonOfAReturnToTheHost) {
    const struct {
        const char* name;
        std::optional<Reason> startReason;  // given with the first unsettled state
        std::optional<Reason> endReason;    // given with the settled state
        Reason written;
    } cases[] = {
        {"reason given at the end wins", Reason::locked, Reason::panic, Reason::panic},
        {"reason given at the start is remembered", Reason::userRequest, std::nullopt, Reason::userRequest},
        {"else the state's safety reason", std::nullopt, std::nullopt, Reason::gaze},
    };
    for (const auto& c : cases) {
        InputAuthorityJournalTracker tracker(satelliteSettled());
        EXPECT_EQ(tracker.observe(revokingSatellite(SafetyReason::gaze), 10, c.startReason), std::nullopt) << c.name;
        EXPECT_EQ(tracker.observe(hostSettled(), 30, c.endReason), authorityEntry(30, "satellite", "host", 20, c.written))
            << c.name;
    }

    // Nothing known at all: lifecycle.
    InputAuthorityJournalTracker tracker(indeterminate(InputTransferState::stableHost()));
    EXPECT_EQ(tracker.observe(hostSettled(), 5, std::nullopt),
              authorityEntry(5, "indeterminate", "host", std::nullopt, Reason::lifecycle));
}

TEST(InputAuthorityJournalTracker, NonFiniteTimeResetsWithoutAnEntry) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        InputAuthorityJournalTracker tracker;
        EXPECT_EQ(tracker.observe(preparingSatellite(), 100, Reason::gaze), std::nullopt);
        EXPECT_EQ(tracker.observe(satelliteSettled(), bad, std::nullopt), std::nullopt);  // the owner changed
        EXPECT_EQ(tracker.previousState(), satelliteSettled());
        EXPECT_EQ(tracker.transitionStartedAtMs(), std::nullopt);
        EXPECT_EQ(tracker.pendingReason(), std::nullopt);
        EXPECT_EQ(tracker.observe(satelliteSettled(), 400, std::nullopt), std::nullopt);
        // The earlier timing was dropped: a return seen only when settled has no latency.
        EXPECT_EQ(tracker.observe(hostSettled(), 500, std::nullopt),
                  authorityEntry(500, "satellite", "host", std::nullopt, Reason::lifecycle));
    }
}

TEST(InputAuthorityJournalTracker, LatencyIsNeverNegative) {
    InputAuthorityJournalTracker tracker(satelliteSettled());
    EXPECT_EQ(tracker.observe(revokingSatellite(SafetyReason::lease), 1000, std::nullopt), std::nullopt);
    EXPECT_EQ(tracker.observe(pausedHost(SafetyReason::lease), 900, std::nullopt),
              authorityEntry(900, "satellite", "host", 0, Reason::lease));
}

}  // namespace
}  // namespace veltrin
