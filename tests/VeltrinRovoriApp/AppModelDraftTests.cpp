#include "VeltrinRovoriApp/AppModel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Support/AppModelTestAccess.hpp"
#include "Support/SnapshotBuilding.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {

namespace {

namespace ct = configuration_test;
using Access = AppModelTestAccess;
using Screen = OnboardingScreen;

struct SilentAnnouncer final : AccessibilityAnnouncing {
    void announce(std::string_view) override {}
};
struct FixedPreferences final : SoundPreferenceStoring {
    bool popFeedbackEnabled() const override { return false; }
    void setPopFeedbackEnabled(bool) override {}
};

std::shared_ptr<AppModel> makeModel() {
    AppModel::Collaborators collaborators;
    collaborators.soundPreferences = std::make_shared<FixedPreferences>();
    collaborators.accessibilityAnnouncer = std::make_shared<SilentAnnouncer>();
    return AppModel::make(std::move(collaborators));
}

// A draft every step of which is complete.
OnboardingDraft completeDraft() {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.draftID = ct::draftA();
    d.role = RuntimeRole::host;
    d.selectedPeerID = ct::peerA();
    d.pairing = DraftPairing::reuseActive(ct::peerA(), ct::credentialA());
    d.cameraID = "cam-1";
    d.calibration = ct::calibrationA();
    return d;
}

RuntimeSnapshot onboardingSnapshot(const OnboardingDraft& d, bool cameraOperational = true) {
    RuntimeSnapshot s;
    s.lifecycle = RuntimeLifecycle::onboarding;
    s.onboardingDraft = d;
    s.camera.operational = cameraOperational;
    return s;
}

void applyOnboarding(AppModel& model, const OnboardingDraft& d, bool cameraOperational = true) {
    model.apply(onboardingSnapshot(d, cameraOperational), RuntimeMode::onboarding(d));
}

TEST(AppModelDraft, ScreensComeFromRawValuesZeroToFiveOnly) {
    for (const Screen screen : allOnboardingScreens) EXPECT_EQ(onboardingScreenFromRawValue(rawValue(screen)), screen);
    EXPECT_EQ(onboardingScreenFromRawValue(-1), std::nullopt);
    EXPECT_EQ(onboardingScreenFromRawValue(6), std::nullopt);
}

TEST(AppModelDraft, FirstIncompleteScreenNeverAnswersReady) {
    struct Case {
        const char* name;
        std::function<void(OnboardingDraft&)> change;
        bool cameraOperational;
        Screen expected;
    };
    const std::vector<Case> cases{
        {"no role", [](OnboardingDraft& d) { d.role.reset(); }, true, Screen::welcomeRole},
        {"no peer", [](OnboardingDraft& d) { d.selectedPeerID.reset(); }, true, Screen::connection},
        {"no pairing", [](OnboardingDraft& d) { d.pairing.reset(); }, true, Screen::connection},
        {"reuse of another peer",
         [](OnboardingDraft& d) { d.pairing = DraftPairing::reuseActive(ct::peerB(), ct::credentialA()); }, true,
         Screen::connection},
        {"invitation pending",
         [](OnboardingDraft& d) { d.pairing = DraftPairing::invitation(UuidBytes{}, ct::peerA()); }, true,
         Screen::connection},
        {"candidate not yet authenticated",
         [](OnboardingDraft& d) {
             d.pairing = DraftPairing::candidate(UuidBytes{}, ct::credentialA(), ct::peerA(), Bytes(32), std::nullopt);
         },
         true, Screen::connection},
        {"authenticated candidate",
         [](OnboardingDraft& d) {
             d.pairing = DraftPairing::candidate(UuidBytes{}, ct::credentialA(), ct::peerA(), Bytes(32), 1);
         },
         true, Screen::validation},
        {"no camera", [](OnboardingDraft& d) { d.cameraID.reset(); }, true, Screen::camera},
        {"camera not operational", [](OnboardingDraft&) {}, false, Screen::camera},
        {"no calibration", [](OnboardingDraft& d) { d.calibration.reset(); }, true, Screen::calibration},
        {"calibration to restart", [](OnboardingDraft& d) { d.calibrationNeedsRestart = true; }, true,
         Screen::calibration},
        {"complete", [](OnboardingDraft&) {}, true, Screen::validation},
    };
    for (const Case& c : cases) {
        auto model = makeModel();
        OnboardingDraft d = completeDraft();
        c.change(d);
        applyOnboarding(*model, d, c.cameraOperational);
        EXPECT_EQ(Access::firstIncompleteScreen(*model, d), c.expected) << c.name;
        EXPECT_EQ(model->screen(), c.expected) << c.name;  // a new draft lands on it
    }
    auto model = makeModel();
    EXPECT_EQ(Access::firstIncompleteScreen(*model, completeDraft()), Screen::camera);  // no snapshot yet
}

TEST(AppModelDraft, ScreenRulesForUnchangedChangedAndCalibratingDrafts) {
    struct Case {
        const char* name;
        Screen standing;
        bool changeDraft;
        bool acknowledge;
        bool calibrating;
        std::function<void(OnboardingDraft&)> second;
        Screen expected;
    };
    const auto noCalibration = [](OnboardingDraft& d) { d.calibration.reset(); };
    const auto same = [](OnboardingDraft&) {};
    const std::vector<Case> cases{
        {"unchanged, earlier screen stays", Screen::connection, false, false, false, same, Screen::connection},
        {"unchanged, same screen stays", Screen::validation, false, false, false, same, Screen::validation},
        {"unchanged, later screen pulled back", Screen::validation, false, false, false, noCalibration,
         Screen::calibration},
        {"unchanged, ready without acknowledgement", Screen::ready, false, false, false, same, Screen::validation},
        {"unchanged, acknowledged ready stays", Screen::ready, false, true, false, same, Screen::ready},
        {"changed lands on first incomplete", Screen::welcomeRole, true, false, false, same, Screen::validation},
        {"changed acknowledged lands on ready", Screen::camera, true, true, false, same, Screen::ready},
        {"draft calibration shows calibration", Screen::validation, true, true, true, same, Screen::calibration},
    };
    for (const Case& c : cases) {
        auto model = makeModel();
        OnboardingDraft first = completeDraft();
        c.second(first);
        applyOnboarding(*model, first);
        OnboardingDraft second = first;
        if (c.changeDraft) second.selectedEndpointDescription = "otro";
        if (c.acknowledge) Access::acknowledge(*model, second);
        Access::setScreen(*model, c.standing);
        int screenAssignments = 0;
        model->addObserver([&](AppModelProperty property) { screenAssignments += property == AppModelProperty::screen; });
        if (c.calibrating) {
            RuntimeSnapshot s = onboardingSnapshot(second);
            s.lifecycle = RuntimeLifecycle::calibrating;
            model->apply(s, RuntimeMode::calibrating(CalibrationContext::draft(second)));
        } else {
            applyOnboarding(*model, second);
        }
        EXPECT_EQ(model->screen(), c.expected) << c.name;
        // A screen that stays is not even assigned again.
        EXPECT_EQ(screenAssignments > 0, c.changeDraft || c.standing != c.expected) << c.name;
        EXPECT_EQ(model->draft(), second) << c.name;
        EXPECT_EQ(Access::pairingRole(*model), RuntimeRole::host);
    }
}

TEST(AppModelDraft, AcknowledgementDroppedWhenCameraOrCalibrationChanges) {
    for (const auto& change : std::vector<std::function<void(OnboardingDraft&)>>{
             [](OnboardingDraft& d) { d.cameraID = "cam-2"; },
             [](OnboardingDraft& d) { d.calibration->neutral.pitchMax += 1; }}) {
        auto model = makeModel();
        OnboardingDraft d = completeDraft();
        applyOnboarding(*model, d);
        Access::acknowledge(*model, d);
        change(d);
        applyOnboarding(*model, d);
        EXPECT_FALSE(Access::acknowledged(*model));
        EXPECT_EQ(model->screen(), Screen::validation);
    }
}

TEST(AppModelDraft, RunningOnboardingIntentAbandonedByChangedDraftOrLeavingOnboarding) {
    auto model = makeModel();
    OnboardingDraft d = completeDraft();
    applyOnboarding(*model, d);
    Access::startOnboardingIntent(*model, 7);
    applyOnboarding(*model, d);  // unchanged: the intent keeps running
    EXPECT_TRUE(model->isBusy());
    EXPECT_TRUE(Access::onboardingIntentRunning(*model));

    d.cameraID = "cam-2";
    applyOnboarding(*model, d);
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(Access::onboardingIntentRunning(*model));
    EXPECT_EQ(Access::intentGeneration(*model), 8U);

    // The mode decides: a measuring mode ends it even when the snapshot still says onboarding.
    Access::startOnboardingIntent(*model, std::numeric_limits<std::uint64_t>::max());
    model->apply(onboardingSnapshot(d), RuntimeMode::measuring(ActiveConfig{}));
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(Access::intentGeneration(*model), 0U);
    EXPECT_EQ(model->draft(), std::nullopt);

    // A stopping mode too, and it resets the camera step's state.
    applyOnboarding(*model, d);
    Access::startOnboardingIntent(*model, 3);
    Access::awaitFreshFrame(*model, "cam-2");
    RuntimeSnapshot stopping = onboardingSnapshot(d);
    stopping.lifecycle = RuntimeLifecycle::stopping;
    model->apply(stopping, RuntimeMode::stopping());
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(Access::intentGeneration(*model), 4U);
    EXPECT_EQ(Access::awaitedCamera(*model), std::nullopt);
    EXPECT_EQ(model->cameraChoicesState(), CameraChoicesLoadState::idle());
}

TEST(AppModelDraft, FreshFrameWaitEndsOnlyAfterTheCameraWentDownAndUp) {
    auto model = makeModel();
    OnboardingDraft d = completeDraft();
    applyOnboarding(*model, d);
    Access::awaitFreshFrame(*model, "cam-1");
    applyOnboarding(*model, d, true);  // still the old frames
    EXPECT_EQ(Access::awaitedCamera(*model), "cam-1");
    EXPECT_EQ(model->screen(), Screen::camera);
    applyOnboarding(*model, d, false);
    EXPECT_EQ(Access::awaitedCamera(*model), "cam-1");
    EXPECT_EQ(model->screen(), Screen::camera);
    applyOnboarding(*model, d, true);
    EXPECT_EQ(Access::awaitedCamera(*model), std::nullopt);
    EXPECT_EQ(model->screen(), Screen::camera);  // an unchanged draft never moves forward

    // The choice moved elsewhere: the wait ends at once.
    Access::awaitFreshFrame(*model, "cam-9");
    applyOnboarding(*model, d, true);  // the model's draft has cam-1, as this one: keep waiting
    EXPECT_EQ(Access::awaitedCamera(*model), "cam-9");
    OnboardingDraft other = d;
    other.cameraID.reset();
    applyOnboarding(*model, other, true);
    EXPECT_EQ(Access::awaitedCamera(*model), std::nullopt);
}

TEST(AppModelDraft, DisplayChangeWhileEditingFailsTheLayoutAndReturnsToCalibration) {
    auto model = makeModel();
    model->calibrationDisplayTopologyChangedWhileEditing();
    EXPECT_EQ(model->calibrationLayoutState(),
              CalibrationLayoutLoadState::failed(
                  "Cambió la disposición de pantallas. Pulsa Detectar de nuevo antes de calibrar."));
    EXPECT_EQ(model->screen(), Screen::welcomeRole);

    OnboardingDraft d = completeDraft();
    applyOnboarding(*model, d);
    EXPECT_EQ(model->screen(), Screen::validation);
    model->calibrationDisplayTopologyChangedWhileEditing();
    EXPECT_EQ(model->screen(), Screen::calibration);
}

}  // namespace
}  // namespace veltrin
