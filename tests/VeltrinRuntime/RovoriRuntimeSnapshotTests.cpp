#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeSnapshotTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeSnapshotTag> {
    static RuntimeMode& mode(RovoriRuntimeCore& r) { return r.mode_; }
    static RuntimeRole& role(RovoriRuntimeCore& r) { return r.role; }
    static bool& journalClosureTimedOut(RovoriRuntimeCore& r) { return r.journalClosureTimedOut; }
    static bool& journalHalted(RovoriRuntimeCore& r) { return r.journalHalted; }
    static bool& measurementActivationPending(RovoriRuntimeCore& r) { return r.measurementActivationPending; }
    static std::optional<GazeClassifier>& classifier(RovoriRuntimeCore& r) { return r.classifier; }
    static std::shared_ptr<PoseCameraSource>& camera(RovoriRuntimeCore& r) { return r.camera; }
    static bool& localCameraOK(RovoriRuntimeCore& r) { return r.localCameraOK; }
    static double& cameraFailedAtMs(RovoriRuntimeCore& r) { return r.cameraFailedAtMs; }
    static CameraAuthorizationState& cameraAuthorization(RovoriRuntimeCore& r) { return r.cameraAuthorizationState; }
    static std::shared_ptr<CameraPreviewHandle>& preview(RovoriRuntimeCore& r) { return r.cameraPreviewHandle; }
    static std::optional<ServiceEndpoint>& endpoint(RovoriRuntimeCore& r) { return r.selectedPeerEndpoint; }
    static std::optional<std::string>& endpointName(RovoriRuntimeCore& r) { return r.selectedPeerEndpointDisplayName; }
    static std::optional<Owner>& rovoriOwner(RovoriRuntimeCore& r) { return r.rovoriOwner; }
    static AutomaticInputControlState& automatic(RovoriRuntimeCore& r) { return r.automaticInputControlState; }
    static std::optional<std::string>& lastDecisionID(RovoriRuntimeCore& r) { return r.lastSwitchDecisionID; }
    static bool& measurementSessionOpen(RovoriRuntimeCore& r) { return r.measurementSessionOpen; }
    static bool& lastDecisionMarked(RovoriRuntimeCore& r) { return r.lastDecisionMarked; }
    static MeasurementJournalReport& journal(RovoriRuntimeCore& r) { return r.journalReport; }
    static void publish(RovoriRuntimeCore& r) { r.publishSnapshot(); }
};

namespace {

using SnapshotAccess = RovoriRuntimeTestAccess<RovoriRuntimeSnapshotTag>;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;

ActiveConfig config(RuntimeRole role) {
    ActiveConfig active;
    active.role = role;
    active.calibration = configuration_test::calibrationA();
    return active;
}

RuntimeSnapshot publishedAfter(RovoriRuntimeHarness& harness, const std::function<void(RovoriRuntimeCore&)>& change) {
    change(harness.state());
    SnapshotAccess::publish(harness.state());
    return harness.published.back();
}

TEST(RovoriRuntimeSnapshot, CameraLifecycleFollowsAuthorizationThenResourceThenHealth) {
    constexpr double noFailure = -std::numeric_limits<double>::infinity();
    using State = CameraAuthorizationState;
    struct Case {
        const char* name;
        State authorization;
        bool resource;
        bool ok;
        double failedAtMs;
        CameraStatus expected;
    };
    const Case cases[] = {
        {"denied without a resource", State::denied, false, false, noFailure, {CameraLifecycle::failed, State::denied, false, std::nullopt}},
        {"restricted while delivering", State::restricted, true, true, noFailure,
         {CameraLifecycle::failed, State::restricted, false, std::nullopt}},
        {"no resource", State::authorized, false, true, 5, {CameraLifecycle::idle, State::authorized, true, std::nullopt}},
        {"not delivering yet", State::authorized, true, false, noFailure, {CameraLifecycle::starting, State::authorized, false, std::nullopt}},
        {"a recorded failure", State::authorized, true, false, 5, {CameraLifecycle::failed, State::authorized, false, std::nullopt}},
        {"delivering despite a failure", State::authorized, true, true, 5,
         {CameraLifecycle::operational, State::authorized, true, std::nullopt}},
        {"undecided but delivering", State::notDetermined, true, true, noFailure,
         {CameraLifecycle::operational, State::notDetermined, false, std::nullopt}},
    };
    RovoriRuntimeHarness harness;
    for (const Case& c : cases) {
        const RuntimeSnapshot snapshot = publishedAfter(harness, [&](RovoriRuntimeCore& r) {
            SnapshotAccess::cameraAuthorization(r) = c.authorization;
            SnapshotAccess::camera(r) = c.resource ? std::make_shared<ManualPoseCameraSource>() : nullptr;
            SnapshotAccess::localCameraOK(r) = c.ok;
            SnapshotAccess::cameraFailedAtMs(r) = c.failedAtMs;
        });
        EXPECT_EQ(snapshot.camera, c.expected) << c.name;
    }
}

TEST(RovoriRuntimeSnapshot, ReadyOnlyWhileMeasuringWithAClassifierAndAHealthyJournal) {
    const ActiveConfig host = config(RuntimeRole::host);
    struct Case {
        const char* name;
        std::function<void(RovoriRuntimeCore&)> change;
        bool ready;
    };
    const Case cases[] = {
        {"measuring", [](RovoriRuntimeCore&) {}, true},
        {"journal halted", [](RovoriRuntimeCore& r) { SnapshotAccess::journalHalted(r) = true; }, false},
        {"journal closure timed out", [](RovoriRuntimeCore& r) { SnapshotAccess::journalClosureTimedOut(r) = true; }, false},
        {"activation pending", [](RovoriRuntimeCore& r) { SnapshotAccess::measurementActivationPending(r) = true; }, false},
        {"no classifier", [](RovoriRuntimeCore& r) { SnapshotAccess::classifier(r).reset(); }, false},
        {"paused", [](RovoriRuntimeCore& r) { SnapshotAccess::mode(r) = RuntimeMode::paused(PauseContext::user); }, false},
        {"onboarding", [](RovoriRuntimeCore& r) { SnapshotAccess::mode(r) = RuntimeMode::onboarding(OnboardingDraft::fresh()); },
         false},
    };
    for (const Case& c : cases) {
        RovoriRuntimeHarnessOptions options;
        options.mode = RuntimeMode::measuring(host);
        RovoriRuntimeHarness harness(options);
        EXPECT_EQ(publishedAfter(harness, c.change).ready, c.ready) << c.name;
    }
}

TEST(RovoriRuntimeSnapshot, HostOnlyFieldsAndTheMarkableDecision) {
    const auto withDecision = [](RovoriRuntimeCore& r) {
        SnapshotAccess::rovoriOwner(r) = Owner::satellite;
        SnapshotAccess::automatic(r) = AutomaticInputControlState::active;
        SnapshotAccess::lastDecisionID(r) = "d-1";
        SnapshotAccess::measurementSessionOpen(r) = true;
        SnapshotAccess::journal(r).append(JournalEntry(10, JournalEntry::Kind::sessionStart));
    };
    struct Case {
        const char* name;
        RuntimeRole role;
        std::function<void(RovoriRuntimeCore&)> change;
        bool markable;
    };
    const Case cases[] = {
        {"host", RuntimeRole::host, [](RovoriRuntimeCore&) {}, true},
        {"session closed", RuntimeRole::host, [](RovoriRuntimeCore& r) { SnapshotAccess::measurementSessionOpen(r) = false; },
         false},
        {"no decision", RuntimeRole::host, [](RovoriRuntimeCore& r) { SnapshotAccess::lastDecisionID(r).reset(); }, false},
        {"already marked", RuntimeRole::host, [](RovoriRuntimeCore& r) { SnapshotAccess::lastDecisionMarked(r) = true; }, false},
        {"satellite", RuntimeRole::satellite, [](RovoriRuntimeCore&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarnessOptions options;
        options.mode = RuntimeMode::measuring(config(c.role));
        RovoriRuntimeHarness harness(options);
        const RuntimeSnapshot snapshot = publishedAfter(harness, [&](RovoriRuntimeCore& r) {
            withDecision(r);
            c.change(r);
        });
        EXPECT_EQ(snapshot.lastDecisionMarkable, c.markable);
        EXPECT_EQ(snapshot.lastDecisionID, SnapshotAccess::lastDecisionID(harness.state()));
        if (c.role == RuntimeRole::host) {
            EXPECT_EQ(snapshot.rovoriOwner, Owner::satellite);
            EXPECT_EQ(snapshot.automaticInputControlState, AutomaticInputControlState::active);
            ASSERT_TRUE(snapshot.gateReport.has_value());
            EXPECT_EQ(*snapshot.gateReport, GateCalculator::compute(std::vector{JournalEntry(10, JournalEntry::Kind::sessionStart)}));
        } else {
            EXPECT_EQ(snapshot.rovoriOwner, std::nullopt);
            EXPECT_EQ(snapshot.automaticInputControlState, AutomaticInputControlState::off);
            EXPECT_EQ(snapshot.gateReport, std::nullopt);
        }
    }
}

TEST(RovoriRuntimeSnapshot, RouteAndDraftAppearOnlyWhenComplete) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::satellite;
    const ServiceEndpoint endpoint{"Host", "_veltrin._tcp", "local.", 2, ServiceAddressFamily::ipv4,
                                   "host.local", "192.168.1.2", 48620};
    struct Case {
        const char* name;
        RuntimeMode mode;
        std::optional<std::string> displayName;
        std::optional<OnboardingDraft> draft;
        std::optional<SelectedDnsSdRoute> route;
    };
    const Case cases[] = {
        {"onboarding", RuntimeMode::onboarding(draft), "Host", draft, SelectedDnsSdRoute{endpoint, "Host"}},
        {"calibrating a draft", RuntimeMode::calibrating(CalibrationContext::draft(draft)), std::nullopt, draft,
         std::nullopt},
        {"recalibrating", RuntimeMode::calibrating(CalibrationContext::active(config(RuntimeRole::satellite))),
         "Host", std::nullopt, SelectedDnsSdRoute{endpoint, "Host"}},
        {"measuring", RuntimeMode::measuring(config(RuntimeRole::satellite)), std::nullopt, std::nullopt,
         std::nullopt},
        {"stopping", RuntimeMode::stopping(), "Host", std::nullopt, SelectedDnsSdRoute{endpoint, "Host"}},
    };
    for (const Case& c : cases) {
        RovoriRuntimeHarnessOptions options;
        options.mode = c.mode;
        RovoriRuntimeHarness harness(options);
        const RuntimeSnapshot snapshot = publishedAfter(harness, [&](RovoriRuntimeCore& r) {
            SnapshotAccess::endpoint(r) = endpoint;
            SnapshotAccess::endpointName(r) = c.displayName;
        });
        EXPECT_EQ(snapshot.onboardingDraft, c.draft) << c.name;
        EXPECT_EQ(snapshot.selectedDnsSdRoute, c.route) << c.name;
    }
}

TEST(RovoriRuntimeSnapshot, EveryPublicationReachesTheHandlerOnTheMainExecutorWithoutComparing) {
    RovoriRuntimeHarness harness;
    SnapshotAccess::publish(harness.state());
    SnapshotAccess::publish(harness.state());
    ASSERT_EQ(harness.published.size(), 2u);
    EXPECT_EQ(harness.published[0], harness.published[1]);
    EXPECT_EQ(harness.published[1], harness.runtime->snapshot());
    EXPECT_EQ(harness.publishedOnMainExecutor, (std::vector<bool>{true, true}));

    // The preview handle compares by identity.
    auto first = std::make_shared<CameraPreviewHandle>(1, nullptr, nullptr);
    auto twin = std::make_shared<CameraPreviewHandle>(1, nullptr, nullptr);
    const RuntimeSnapshot withFirst = publishedAfter(harness, [&](RovoriRuntimeCore& r) { SnapshotAccess::preview(r) = first; });
    const RuntimeSnapshot withTwin = publishedAfter(harness, [&](RovoriRuntimeCore& r) { SnapshotAccess::preview(r) = twin; });
    EXPECT_NE(withFirst, withTwin);
    EXPECT_EQ(withFirst, publishedAfter(harness, [&](RovoriRuntimeCore& r) { SnapshotAccess::preview(r) = first; }));
}

TEST(RovoriRuntimeSnapshot, TheKeptGateReportFollowsEveryJournalChange) {
    MeasurementJournalReport journal;
    EXPECT_EQ(journal.gateReport(), GateCalculator::compute({}));
    std::vector<JournalEntry> added;
    std::vector<JournalEntry> entries{JournalEntry(0, JournalEntry::Kind::sessionStart)};
    for (int i = 1; i <= 6; ++i) {
        entries.emplace_back(i * 60'000.0, JournalEntry::Kind::switchDecision, "d" + std::to_string(i), "host",
                             "satellite", 100.0 + i, false);
    }
    entries.emplace_back(3'600'000.0, JournalEntry::Kind::sessionEnd);
    for (const JournalEntry& entry : entries) {
        journal.append(entry);
        added.push_back(entry);
        EXPECT_EQ(journal.gateReport(), GateCalculator::compute(added));
    }
    EXPECT_FALSE(journal.gateReport().insufficientData);
    journal.append(JournalEntry(3'600'001.0, JournalEntry::Kind::falseMark, "d6"));
    added.push_back(JournalEntry(3'600'001.0, JournalEntry::Kind::falseMark, "d6"));
    EXPECT_EQ(journal.gateReport(), GateCalculator::compute(added));
    EXPECT_EQ(journal.size(), added.size());
    GateReportAccumulator loaded;
    loaded.add(entries.front());
    journal.replace(std::move(loaded));
    EXPECT_EQ(journal.gateReport(), GateCalculator::compute(std::span(entries).first(1)));
    journal.clear();
    EXPECT_EQ(journal.gateReport(), GateCalculator::compute({}));
}

TEST(RovoriRuntimeSnapshot, LifecycleAndAutomaticStateTexts) {
    for (auto lifecycle : {RuntimeLifecycle::onboarding, RuntimeLifecycle::measuring, RuntimeLifecycle::calibrating,
                           RuntimeLifecycle::paused, RuntimeLifecycle::stopping}) {
        EXPECT_EQ(runtimeLifecycleFromRawValue(rawValue(lifecycle)), lifecycle);
    }
    EXPECT_EQ(rawValue(RuntimeLifecycle::calibrating), "calibrating");
    for (auto state : {AutomaticInputControlState::off, AutomaticInputControlState::arming,
                       AutomaticInputControlState::active, AutomaticInputControlState::paused}) {
        EXPECT_EQ(automaticInputControlStateFromRawValue(rawValue(state)), state);
    }
    EXPECT_EQ(rawValue(AutomaticInputControlState::arming), "arming");
    for (std::string_view other : {"", "Paused", "paused ", "degraded"}) {
        EXPECT_EQ(runtimeLifecycleFromRawValue(other), std::nullopt) << other;
        EXPECT_EQ(automaticInputControlStateFromRawValue(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace veltrin
