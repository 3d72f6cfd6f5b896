#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeControlRig.hpp"

namespace veltrin {
namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
using test_support::RovoriRuntimeControlRig;

// A listener that only records the pings it is asked to send.
class PingRecordingListener final : public ReportListening {
public:
    void setOnReport(std::function<void(const GazeReport&, double)>) override {}
    void setOnLinkStateChange(LinkStateChangeHandler) override {}
    void setOnSessionContext(SessionContextHandler) override {}
    void setOnControlMessage(ControlMessageHandler) override {}
    void setOnReliableInputControl(ReliableInputControlHandler) override {}
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler) override {}
    std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t> port,
                                                           std::optional<std::string>) override {
        return port.value_or(48620);
    }
    void sendPing(std::uint64_t id) override { pings.push_back(id); }
    void sendControl(const ControlMessage&, std::function<void(bool)> completion) override { completion(false); }
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)> completion) override {
        completion(false);
    }
    void stop(std::function<void()> completion) override {
        if (completion) completion();
    }

    std::vector<std::uint64_t> pings;
};

// The satellite's report as the host records it: health and sample observed `ageMs` ago.
void satelliteReport(RovoriRuntimeCore& r, double nowMs, double ageMs, double score, bool cameraOperational = true,
                     bool locked = false, bool ready = true) {
    static std::uint64_t sequence = 0;
    ++sequence;
    GazeReport report;
    report.healthSeq = sequence;
    report.sampleSeq = sequence;
    report.cameraOperational = cameraOperational;
    report.locked = locked;
    report.ready = ready;
    report.score = score;
    report.confidence = 0.9;
    Access::remote(r).apply(report, nowMs - ageMs, 0.0);
}

// The host's own window: `score` of five fresh, confident samples look at its screens.
void hostWindow(RovoriRuntimeCore& r, double nowMs, bool lookingAtOwnScreens) {
    for (int i = 0; i < 5; ++i) {
        Access::scorer(r).add(lookingAtOwnScreens ? GazeClass::myScreens : GazeClass::notMyScreens, 0.9);
    }
    Access::localCameraOK(r) = true;
    Access::lastSampleAtMs(r) = nowMs;
}

// Everything ready for measurement: both cameras, fresh confident windows, linked, unlocked.
void readyToMeasure(RovoriRuntimeControlRig& rig, bool hostLooks = true) {
    RovoriRuntimeCore& r = rig.runtime();
    Access::linkUp(r) = true;
    hostWindow(r, rig.nowMs(), hostLooks);
    satelliteReport(r, rig.nowMs(), 0, hostLooks ? 0.0 : 1.0);
}

TEST(RovoriRuntimeDecisionTick, PingsAtMostEvery200MsWhileLinkedAndKeepsThemFor2000Ms) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    auto listener = std::make_shared<PingRecordingListener>();
    Access::listener(r) = listener;

    // Down: no ping, and an old entry is not pruned.
    Access::pingSentAt(r)[77] = rig.nowMs() - 5000;
    Access::hostTick(r);
    EXPECT_TRUE(listener->pings.empty());
    EXPECT_TRUE(Access::pingSentAt(r).contains(77));

    Access::linkUp(r) = true;
    Access::pingSentAt(r).clear();
    Access::pingSentAt(r)[90] = rig.nowMs() - 2000;      // exactly 2000 ms old: stays
    Access::pingSentAt(r)[91] = rig.nowMs() - 2000.5;    // older: dropped
    for (int tick = 0; tick < 5; ++tick) {
        Access::hostTick(r);
        rig.advance(100);
    }
    EXPECT_EQ(listener->pings, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(Access::nextPingID(r), 3u);
    EXPECT_FALSE(Access::pingSentAt(r).contains(91));
    EXPECT_TRUE(Access::pingSentAt(r).contains(1));

    // Without a listener the ping is still recorded.
    Access::listener(r).reset();
    rig.advance(200);
    Access::hostTick(r);
    EXPECT_EQ(Access::nextPingID(r), 4u);
    EXPECT_TRUE(Access::pingSentAt(r).contains(4));
}

TEST(RovoriRuntimeDecisionTick, ASatelliteTickDoesNothing) {
    RovoriRuntimeControlRig rig(RovoriRuntimeControlRig::Options::satellite());
    RovoriRuntimeCore& r = rig.runtime();
    Access::linkUp(r) = true;
    const auto published = rig.harness.published.size();
    Access::hostTick(r);
    EXPECT_EQ(Access::nextPingID(r), 0u);
    EXPECT_EQ(rig.harness.published.size(), published);
}

TEST(RovoriRuntimeDecisionTick, OutsideMeasuringItPingsAndPublishesButNeverDecides) {
    const RuntimeMode modes[] = {RuntimeMode::paused(PauseContext::user),
                                 RuntimeMode::onboarding(OnboardingDraft::fresh())};
    for (const auto& mode : modes) {
        RovoriRuntimeControlRig rig(RovoriRuntimeControlRig::Options::in(mode));
        RovoriRuntimeCore& r = rig.runtime();
        Access::linkUp(r) = true;
        const auto published = rig.harness.published.size();
        for (int tick = 0; tick < 4; ++tick) {
            Access::hostTick(r);
            rig.advance(100);
        }
        EXPECT_EQ(Access::nextPingID(r), 2u);
        EXPECT_EQ(rig.harness.published.size(), published + 4);
        EXPECT_FALSE(Access::rovoriOwner(r));
    }
}

TEST(RovoriRuntimeDecisionTick, ReadsTheQuantitiesOfOneTick) {
    struct Case {
        const char* name;
        std::function<void(RovoriRuntimeControlRig&)> arrange;
        bool satelliteReady;
        bool satelliteLocked;
        bool satelliteCamera;
        bool ready;
    };
    const Case cases[] = {
        {"everything in order", [](RovoriRuntimeControlRig&) {}, true, false, true, true},
        {"health 749.9 ms old",
         [](RovoriRuntimeControlRig& rig) { satelliteReport(rig.runtime(), rig.nowMs(), 749.9, 0.0); }, true, false,
         true, true /* the sample is as old: late, not stale */},
        {"health 750 ms old",
         [](RovoriRuntimeControlRig& rig) { satelliteReport(rig.runtime(), rig.nowMs(), 750, 0.0, true, true); },
         false, false, false, false},
        {"satellite locked with fresh health",
         [](RovoriRuntimeControlRig& rig) { satelliteReport(rig.runtime(), rig.nowMs(), 0, 0.0, true, true); }, true,
         true, true, false},
        {"secure input on the host", [](RovoriRuntimeControlRig& rig) { *rig.secureInput = true; }, true, false, true,
         false},
        {"host locked", [](RovoriRuntimeControlRig& rig) { Access::selfLocked(rig.runtime()) = true; }, true, false,
         true, false},
        {"no secure-input probe: counted off",
         [](RovoriRuntimeControlRig& rig) { Access::dependencies(rig.runtime()).isSecureInputEnabled = nullptr; },
         true, false, true, true},
        {"link down", [](RovoriRuntimeControlRig& rig) { Access::linkUp(rig.runtime()) = false; }, false, false, true,
         false},
        {"satellite camera down: the host's window suffices",
         [](RovoriRuntimeControlRig& rig) { satelliteReport(rig.runtime(), rig.nowMs(), 0, 0.0, false); }, true,
         false, false, true},
        {"host camera down: the satellite's window suffices",
         [](RovoriRuntimeControlRig& rig) { Access::localCameraOK(rig.runtime()) = false; }, true, false, true, true},
        {"host camera up, its window late",
         [](RovoriRuntimeControlRig& rig) { Access::lastSampleAtMs(rig.runtime()) = rig.nowMs() - 2000; }, true, false,
         true, true},
        {"host camera up but its window stale",
         [](RovoriRuntimeControlRig& rig) { Access::lastSampleAtMs(rig.runtime()) = rig.nowMs() - 2001; }, true, false,
         true, false},
        {"satellite camera up but its sample stale",
         [](RovoriRuntimeControlRig& rig) {
             GazeReport report;
             report.healthSeq = 1000;
             report.cameraOperational = true;
             report.ready = true;
             Access::remote(rig.runtime()).apply(report, rig.nowMs(), 0.0);
             GazeReport stale;
             stale.confidence = 0.9;
             stale.sampleAgeMs = 2001;
             stale.sampleSeq = 1000;
             Access::remote(rig.runtime()).apply(stale, rig.nowMs(), 0.0);
         },
         true, false, true, false},
        {"no classifier", [](RovoriRuntimeControlRig& rig) { Access::classifier(rig.runtime()).reset(); }, true, false,
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        readyToMeasure(rig);
        c.arrange(rig);
        const auto readings = Access::readings(r, rig.nowMs());
        const ArbiterInput& input = readings.input;
        EXPECT_EQ(input.satelliteReady, c.satelliteReady);
        EXPECT_EQ(input.satelliteLocked, c.satelliteLocked);
        ASSERT_TRUE(input.satellite);
        EXPECT_EQ(input.satellite->cameraOperational, c.satelliteCamera);
        ASSERT_TRUE(input.host);
        EXPECT_EQ(input.host->cameraOperational,
                  Access::localCameraOK(r) && Access::classifier(r).has_value());
        EXPECT_EQ(input.hostSecureInput, *rig.secureInput);
        EXPECT_EQ(readings.readyBeforeArbiter, c.ready);
    }
}

// Ticks every 100 ms with the host looking away and the satellite's user looking at it,
// until the arbiter moves input; the switch's decision.
std::optional<std::string> tickUntilSwitch(RovoriRuntimeControlRig& rig) {
    RovoriRuntimeCore& r = rig.runtime();
    for (int tick = 0; tick < 100; ++tick) {
        hostWindow(r, rig.nowMs(), false);
        satelliteReport(r, rig.nowMs(), 0, 1.0);
        Access::hostTick(r);
        if (Access::rovoriOwner(r) == Owner::satellite) return Access::lastSwitchDecisionID(r);
        rig.advance(100);
    }
    return std::nullopt;
}

TEST(RovoriRuntimeDecisionTick, AGazeSwitchInAnOpenSessionIsRecordedWithAnUpperCaseIdentifier) {
    struct Case {
        double msSinceLastKey;
        bool duringTyping;
    };
    for (const Case c : {Case{1'000'000, false}, Case{1200, true}, Case{1500, false}}) {
        SCOPED_TRACE(c.msSinceLastKey);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        *rig.msSinceLastKey = c.msSinceLastKey;
        readyToMeasure(rig, true);
        Access::measurementSessionOpen(r) = true;
        Access::lastDecisionMarked(r) = true;
        const auto id = tickUntilSwitch(rig);
        ASSERT_TRUE(id);
        // A random UUID in its standard text form, upper-case.
        const auto canonical = canonicalUuid(*id);
        ASSERT_TRUE(canonical) << *id;
        std::string upper = *canonical;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
        EXPECT_EQ(*id, upper);
        EXPECT_EQ(id->at(14), '4');
        EXPECT_EQ(Access::lastSwitchDecisionAtMs(r), rig.nowMs());
        EXPECT_FALSE(Access::lastDecisionMarked(r));

        const auto entries = rig.journal->entries();
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [](const JournalEntry& e) { return e.kind == JournalEntry::Kind::switchDecision; });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->decisionID, id);
        EXPECT_EQ(entry->tsMs, rig.nowMs());
        EXPECT_EQ(entry->from, "host");
        EXPECT_EQ(entry->to, "satellite");
        EXPECT_EQ(entry->duringTyping, c.duringTyping);
        EXPECT_FALSE(entry->inputAuthorityReason);
    }
}

TEST(RovoriRuntimeDecisionTick, ASwitchBeforeTheSessionOpensIsNotRecorded) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    readyToMeasure(rig, true);
    Access::measurementSessionOpen(r) = false;
    Access::measurementActivationPending(r) = false;
    // Each tick may open the session itself: only a switch in a session already open counts.
    for (int tick = 0; tick < 100 && Access::rovoriOwner(r) != Owner::satellite; ++tick) {
        const bool openBefore = Access::measurementSessionOpen(r);
        hostWindow(r, rig.nowMs(), false);
        satelliteReport(r, rig.nowMs(), 0, 1.0);
        Access::hostTick(r);
        if (Access::rovoriOwner(r) == Owner::satellite) {
            EXPECT_EQ(Access::lastSwitchDecisionID(r).has_value(), openBefore);
        }
        rig.advance(100);
    }
    EXPECT_EQ(Access::rovoriOwner(r), Owner::satellite);
}

// A busy host delivers its samples late: control and the measurement hold. Samples that stop
// send input home, and once they come again control re-arms by itself.
TEST(RovoriRuntimeDecisionTick, LateSamplesHoldControlAndSamplesThatStopReArmWhenTheyComeBack) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    readyToMeasure(rig, false);
    Access::measurementSessionOpen(r) = true;
    ASSERT_TRUE(tickUntilSwitch(rig));
    Access::automatic(r) = AutomaticInputControlState::active;
    // Published as the satellite holding input (no session here to move it back).
    InputReadinessProjection satelliteReady;
    satelliteReady.isFresh = true;
    satelliteReady.canAcquire = true;
    Access::inputState(r) = InputRuntimeState(InputMode::control, LeaseOwner::satellite, LeaseOwner::satellite,
                                              InputTransferState::stableSatellite(),
                                              InputRoutingMode::satelliteForward, {}, satelliteReady, std::nullopt,
                                              false);

    // The host's last sample stays where it was; the satellite keeps reporting.
    const double lastHostSample = Access::lastSampleAtMs(r);
    for (double age = 100; age <= 2000; age += 100) {
        SCOPED_TRACE(age);
        rig.advance(100);
        satelliteReport(r, rig.nowMs(), 0, 1.0);
        Access::hostTick(r);
        ASSERT_EQ(rig.nowMs() - lastHostSample, age);
        EXPECT_EQ(Access::rovoriOwner(r), Owner::satellite);
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
        EXPECT_TRUE(Access::measurementSessionOpen(r));
    }
    rig.advance(100);
    satelliteReport(r, rig.nowMs(), 0, 1.0);
    Access::hostTick(r);
    EXPECT_EQ(Access::rovoriOwner(r), Owner::host);
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::arming);

    // Samples again, the person looking at the host: five re-arm the arbiter and control is active.
    int ticks = 0;
    while (Access::automatic(r) != AutomaticInputControlState::active && ticks++ < 20) {
        rig.advance(100);
        hostWindow(r, rig.nowMs(), true);
        satelliteReport(r, rig.nowMs(), 0, 0.0);
        Access::hostTick(r);
    }
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
    EXPECT_FALSE(Access::arbiter(r).isRearming());
    EXPECT_EQ(Access::rovoriOwner(r), Owner::host);
}

TEST(RovoriRuntimeDecisionTick, ASafetySwitchChangesTheOwnerButRecordsNothing) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    readyToMeasure(rig, false);
    Access::measurementSessionOpen(r) = true;
    ASSERT_TRUE(tickUntilSwitch(rig));
    const auto id = Access::lastSwitchDecisionID(r);
    const auto switches = [&] {
        const auto entries = rig.journal->entries();
        return std::count_if(entries.begin(), entries.end(),
                             [](const JournalEntry& e) { return e.kind == JournalEntry::Kind::switchDecision; });
    };
    const auto before = switches();

    rig.advance(100);
    Access::linkUp(r) = false;  // the arbiter falls back to the host for safety
    Access::hostTick(r);
    EXPECT_EQ(Access::rovoriOwner(r), Owner::host);
    // No new decision: the last one stays, or goes with the session the fallback ends.
    const auto after = Access::lastSwitchDecisionID(r);
    EXPECT_TRUE(!after || after == id);
    EXPECT_EQ(switches(), before);
}

}  // namespace
}  // namespace veltrin
