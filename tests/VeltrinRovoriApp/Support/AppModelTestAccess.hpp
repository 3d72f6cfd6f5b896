#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VeltrinRovoriApp/AppModel.hpp"

namespace veltrin {

// Reaches the model's private state the intents of other screens set.
struct AppModelTestAccess {
    static void startOnboardingIntent(AppModel& m, std::uint64_t generation) {
        m.intentGeneration_ = generation;
        m.activeIntentGeneration_ = generation;
        m.isBusy_ = true;
    }
    static void startHomeIntent(AppModel& m, std::uint64_t generation) {
        m.homeIntentGeneration_ = generation;
        m.activeHomeIntentGeneration_ = generation;
        m.isBusy_ = true;
    }
    static std::uint64_t intentGeneration(const AppModel& m) { return m.intentGeneration_; }
    static bool onboardingIntentRunning(const AppModel& m) { return m.activeIntentGeneration_.has_value(); }
    static std::uint64_t homeIntentGeneration(const AppModel& m) { return m.homeIntentGeneration_; }
    static void setHomeIntentGeneration(AppModel& m, std::uint64_t generation) { m.homeIntentGeneration_ = generation; }
    static bool homeIntentRunning(const AppModel& m) { return m.activeHomeIntentGeneration_.has_value(); }
    static void awaitFreshFrame(AppModel& m, std::string cameraID) { m.cameraAwaitingFreshFrameID_ = cameraID; }
    static std::optional<std::string> awaitedCamera(const AppModel& m) { return m.cameraAwaitingFreshFrameID_; }
    static void acknowledge(AppModel& m, const OnboardingDraft& d) {
        m.validationAcknowledgement_ = AppModel::ValidationAcknowledgement{d.draftID, d.cameraID, d.calibration};
    }
    static bool acknowledged(const AppModel& m) { return m.validationAcknowledgement_.has_value(); }
    static void setScreen(AppModel& m, OnboardingScreen screen) { m.screen_ = screen; }
    static void setBusy(AppModel& m, bool busy) { m.isBusy_ = busy; }
    // Published assignments, observers told as the model's own would.
    static void publishBusy(AppModel& m, bool busy) { m.publish(AppModelProperty::isBusy, m.isBusy_, busy); }
    static void publishSnapshot(AppModel& m, std::optional<RuntimeSnapshot> s) {
        m.publish(AppModelProperty::snapshot, m.snapshot_, std::move(s));
    }
    static void publishDraft(AppModel& m, std::optional<OnboardingDraft> d) {
        m.publish(AppModelProperty::draft, m.draft_, std::move(d));
    }
    static void publishCameraChoices(AppModel& m, CameraChoicesLoadState state) {
        m.publish(AppModelProperty::cameraChoicesState, m.cameraChoicesState_, std::move(state));
    }
    static void publishCalibrationLayoutState(AppModel& m, CalibrationLayoutLoadState state) {
        m.publish(AppModelProperty::calibrationLayoutState, m.calibrationLayoutState_, std::move(state));
    }
    static OnboardingScreen firstIncompleteScreen(const AppModel& m, const OnboardingDraft& d) {
        return m.firstIncompleteScreen(d);
    }
    static std::optional<RuntimeRole> pairingRole(const AppModel& m) { return m.pairingRole_; }
    static bool hasPairingDocumentHandler(const AppModel& m) { return m.pairingDocumentHandler_ != nullptr; }
    static bool hasPairingInvitationActions(const AppModel& m) { return m.pairingInvitationActions_ != nullptr; }
};

}  // namespace veltrin
