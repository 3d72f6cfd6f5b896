#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FakeHomeRuntime.hpp"
#include "SnapshotBuilding.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Support/MainExecutorDriving.hpp"

namespace veltrin::test_support {

struct RecordingHomeAnnouncer final : AccessibilityAnnouncing {
    std::vector<std::string> spoken;
    void announce(std::string_view text) override { spoken.emplace_back(text); }
};
struct QuietSoundPreferences final : SoundPreferenceStoring {
    bool popFeedbackEnabled() const override { return false; }
    void setPopFeedbackEnabled(bool) override {}
};

// A model whose home intents run on a manual main executor against a FakeHomeRuntime
// (or without one).
struct HomeIntentRig {
    ManualRuntimeScheduler main;
    std::shared_ptr<FakeHomeRuntime> runtime = std::make_shared<FakeHomeRuntime>();
    std::shared_ptr<RecordingHomeAnnouncer> announcer = std::make_shared<RecordingHomeAnnouncer>();
    std::shared_ptr<AppModel> model;

    explicit HomeIntentRig(bool withRuntime = true) {
        AppModel::Collaborators c;
        if (withRuntime) c.homeRuntime = runtime;
        c.soundPreferences = std::make_shared<QuietSoundPreferences>();
        c.accessibilityAnnouncer = announcer;
        c.mainExecutor = &main;
        model = AppModel::make(std::move(c));
    }

    void apply(const RuntimeSnapshot& s) {
        switch (s.lifecycle) {
            case RuntimeLifecycle::onboarding:
                model->apply(s, RuntimeMode::onboarding(s.onboardingDraft.value_or(OnboardingDraft::fresh())));
                return;
            case RuntimeLifecycle::measuring: model->apply(s, RuntimeMode::measuring(ActiveConfig{})); return;
            case RuntimeLifecycle::calibrating:
                model->apply(s, RuntimeMode::calibrating(CalibrationContext::active(ActiveConfig{})));
                return;
            case RuntimeLifecycle::paused: model->apply(s, RuntimeMode::paused(PauseContext::user)); return;
            case RuntimeLifecycle::stopping: model->apply(s, RuntimeMode::stopping()); return;
        }
    }
    // Runs the main executor until nothing is left due now.
    void settle() {
        for (int i = 0; i < 50; ++i) main.runDue();
    }
    std::optional<std::string> lastSpoken() const {
        if (announcer->spoken.empty()) return std::nullopt;
        return announcer->spoken.back();
    }
};

// A measuring host ready for every home action: permissions granted, a fresh satellite that
// can take input, a markable last decision.
inline RuntimeSnapshot readyHost() {
    RuntimeSnapshot s = controlSnapshot();
    s.inputPermissions = RoleInputPermissionState::host(grantedHostPermissions());
    s.input.satelliteReadiness = readiness(true, 63, 1000, true);
    s.measurementSessionOpen = true;
    s.lastDecisionMarkable = true;
    s.lastDecisionID = "decision-1";
    return s;
}

// The host after a panic; re-arming is allowed only with `ready`.
inline RuntimeSnapshot panickedHost(bool ready) {
    RuntimeSnapshot s = controlSnapshot();
    s.input.transferState = InputTransferState::pausedHost(SafetyReason::panic);
    s.input.safetyReason = SafetyReason::panic;
    if (ready) {
        s.inputPermissions = RoleInputPermissionState::host(grantedHostPermissions());
        s.input.satelliteReadiness = readiness(true, 63, 1000, true);
    }
    return s;
}

inline CalibrationLayout oneDisplayLayout(std::string id = "display-1") {
    return *CalibrationLayout::make({CalibrationDisplay{std::move(id), "Pantalla", {0, 0, 1920, 1080}, true}},
                                    {960, 1120});
}

}  // namespace veltrin::test_support
