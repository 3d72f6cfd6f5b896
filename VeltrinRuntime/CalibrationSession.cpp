#include "VeltrinRuntime/CalibrationSession.hpp"

#include "GazeCore/CalibrationFitter.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

namespace {

// Arguments of the fits.
constexpr int twoZoneMinSamples = 10;
constexpr int anchorsPerDisplay = 5;
constexpr int samplesPerAnchor = 4;
constexpr int keyboardSamples = 10;
constexpr double minHalfWidthDeg = 4.0;
constexpr double stdMultiplier = 2.0;
constexpr double anchorMarginDeg = 2.0;

}  // namespace

std::string_view rawValue(CalibrationSession::Phase phase) {
    switch (phase) {
        case CalibrationSession::Phase::screens: return "screens";
        case CalibrationSession::Phase::keyboard: return "keyboard";
        case CalibrationSession::Phase::done: return "done";
    }
    return "done";
}

std::string_view CalibrationSession::Outcome::description() const {
    struct Names {
        std::string_view operator()(const Success&) const { return "success"; }
        std::string_view operator()(const TimedOut&) const { return "timedOut"; }
        std::string_view operator()(const Failed&) const { return "failed"; }
        std::string_view operator()(const DisplayTopologyChanged&) const { return "displayTopologyChanged"; }
        std::string_view operator()(const Cancelled&) const { return "cancelled"; }
    };
    return std::visit(Names{}, value);
}

std::shared_ptr<CalibrationSession> CalibrationSession::create(std::shared_ptr<PoseCameraSource> source, RuntimeClock clock,
                                                               std::shared_ptr<RuntimeScheduler> scheduler,
                                                               std::optional<CalibrationPlan> plan) {
    return std::make_shared<CalibrationSession>(Passkey{}, std::move(source), std::move(clock), std::move(scheduler),
                                                std::move(plan));
}

CalibrationSession::CalibrationSession(Passkey, std::shared_ptr<PoseCameraSource> source, RuntimeClock clock,
                                       std::shared_ptr<RuntimeScheduler> scheduler, std::optional<CalibrationPlan> plan)
    : source_(std::move(source)),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)),
      plan_(std::move(plan)),
      confirmationSessionID_(makeLowercaseUuid()) {}

CalibrationSession::~CalibrationSession() {
    // An owner cancels a running session before letting it go; should one not, the
    // camera and the scheduler are still released, silently.
    tearDown();
}

void CalibrationSession::start() {
    if (finished_ || observerID_) return;

    source_->setActiveOverride(true);
    overrideActive_ = true;

    std::weak_ptr<CalibrationSession> weak = weak_from_this();
    observerID_ = source_->addSampleObserver(
        [weak, scheduler = scheduler_](std::optional<PoseSample> pose, double confidence, double capturedAtMs) {
            // On the camera's thread: touch nothing, only queue the sample for the main thread.
            // The hop holds the session weakly: a sample for a session its owner let go is dropped.
            (void)scheduler->scheduleOnce(0, [weak, pose, confidence, capturedAtMs] {
                if (auto session = weak.lock()) session->record(pose, confidence, capturedAtMs);
            });
        });

    timerToken_ = scheduler_->scheduleRepeating(tickIntervalMs, [weak] {
        if (auto session = weak.lock()) session->tick();
    });

    if (plan_) {
        beginTarget(0);
    } else {
        beginPhase(Phase::screens);
    }
}

const CalibrationTarget* CalibrationSession::currentTarget() const {
    if (!plan_ || guidedTargetIndex_ < 0 || guidedTargetIndex_ >= static_cast<int>(plan_->targets.size())) return nullptr;
    return &plan_->targets[static_cast<std::size_t>(guidedTargetIndex_)];
}

std::optional<std::string> CalibrationSession::currentConfirmationID() const {
    if (!awaitingTargetConfirmation_) return std::nullopt;
    const CalibrationTarget* target = currentTarget();
    if (!target) return std::nullopt;
    return confirmationSessionID_ + ":" + target->id;
}

bool CalibrationSession::requirementsMet(double nowMs) const {
    if (awaitingTargetConfirmation_) return false;
    double minimumDurationMs = phaseMinDurationMs;
    std::size_t minimumSamples = phaseMinSamples;
    if (const CalibrationTarget* target = currentTarget()) {
        minimumDurationMs = target->minimumDurationMs;
        minimumSamples = static_cast<std::size_t>(std::max(0, target->minimumSamples));
    }
    return nowMs - collectionStartMs_ >= minimumDurationMs && collected_.size() >= minimumSamples;
}

void CalibrationSession::beginPhase(Phase phase) {
    phase_ = phase;
    awaitingTargetConfirmation_ = false;
    collected_.clear();
    const double now = clock_();
    phaseStartMs_ = now;
    collectionStartMs_ = now;
    publishProgress();
}

void CalibrationSession::beginTarget(int index) {
    if (!plan_ || index < 0 || index >= static_cast<int>(plan_->targets.size())) {
        finish(Outcome::failed());
        return;
    }
    guidedTargetIndex_ = index;
    const CalibrationTarget& target = plan_->targets[static_cast<std::size_t>(index)];
    phase_ = target.isScreen() ? Phase::screens : Phase::keyboard;
    collected_.clear();
    phaseStartMs_ = clock_();
    if (plan_->requiresExplicitTargetConfirmation || !target.isScreen()) {
        // Waiting for the user: nothing is collected and no timeout runs until confirmed.
        awaitingTargetConfirmation_ = true;
        collectionStartMs_ = phaseStartMs_;
    } else {
        awaitingTargetConfirmation_ = false;
        collectionStartMs_ = phaseStartMs_ + target.settlingDurationMs;
    }
    publishProgress();
}

bool CalibrationSession::confirmCurrentTarget(std::string_view id) {
    if (finished_ || !awaitingTargetConfirmation_) return false;
    auto expected = currentConfirmationID();
    if (!expected || *expected != id) return false;
    awaitingTargetConfirmation_ = false;
    collected_.clear();
    const double now = clock_();
    phaseStartMs_ = now;
    collectionStartMs_ = now + currentTarget()->settlingDurationMs;
    publishProgress();
    return true;
}

void CalibrationSession::record(std::optional<PoseSample> sample, double confidence, double capturedAtMs) {
    if (finished_ || phase_ == Phase::done || awaitingTargetConfirmation_) return;
    // A pose with a non-finite angle counts as no pose: it must never reach the fit.
    if (!sample || !std::isfinite(sample->yawDeg) || !std::isfinite(sample->pitchDeg)) return;
    if (!(capturedAtMs >= collectionStartMs_) || !(confidence >= minConfidence)) return;
    collected_.push_back(*sample);
    publishProgress();
    tryAdvance();
}

void CalibrationSession::tick() {
    if (finished_ || phase_ == Phase::done) return;
    if (awaitingTargetConfirmation_) {
        publishProgress();
        return;
    }
    const double now = clock_();
    publishProgress();
    if (finished_) return;
    if (now - phaseStartMs_ >= phaseTimeoutMs && !requirementsMet(now)) {
        finish(Outcome::timedOut(phase_));
        return;
    }
    tryAdvance();
}

void CalibrationSession::tryAdvance() {
    if (finished_ || !requirementsMet(clock_())) return;
    if (plan_) {
        advanceGuidedTarget();
        return;
    }
    switch (phase_) {
        case Phase::screens:
            collectedScreens_ = collected_;
            beginPhase(Phase::keyboard);
            return;
        case Phase::keyboard: {
            phase_ = Phase::done;
            auto fitted = CalibrationFitter::fit(collectedScreens_, collected_, twoZoneMinSamples, minHalfWidthDeg, stdMultiplier);
            finish(fitted ? Outcome::success(std::move(*fitted)) : Outcome::failed());
            return;
        }
        case Phase::done:
            return;
    }
}

void CalibrationSession::advanceGuidedTarget() {
    const CalibrationTarget* target = currentTarget();
    if (!target) {
        finish(Outcome::failed());
        return;
    }
    if (auto displayID = target->displayID()) collectedScreensByDisplay_[*displayID][target->anchor] = collected_;

    if (guidedTargetIndex_ + 1 < static_cast<int>(plan_->targets.size())) {
        beginTarget(guidedTargetIndex_ + 1);
        return;
    }
    // The last target must be the keyboard: without it the keyboard samples are missing.
    if (target->isScreen()) {
        finish(Outcome::failed());
        return;
    }
    phase_ = Phase::done;

    std::vector<std::string> displayOrder;
    for (const CalibrationTarget& t : plan_->targets) {
        auto id = t.displayID();
        if (id && std::find(displayOrder.begin(), displayOrder.end(), *id) == displayOrder.end()) displayOrder.push_back(*id);
    }
    std::vector<std::vector<std::vector<PoseSample>>> anchors;
    for (const std::string& displayID : displayOrder) {
        std::vector<std::vector<PoseSample>> displayAnchors;
        const auto stored = collectedScreensByDisplay_.find(displayID);
        for (const CalibrationTarget& t : plan_->targets) {
            if (t.displayID() != displayID) continue;
            std::vector<PoseSample> samples;
            if (stored != collectedScreensByDisplay_.end()) {
                if (auto found = stored->second.find(t.anchor); found != stored->second.end()) samples = found->second;
            }
            displayAnchors.push_back(std::move(samples));
        }
        anchors.push_back(std::move(displayAnchors));
    }

    auto fitted = CalibrationFitter::fit(anchors, collected_, anchorsPerDisplay, samplesPerAnchor, keyboardSamples, minHalfWidthDeg,
                                         stdMultiplier, anchorMarginDeg);
    if (!fitted) {
        finish(Outcome::failed());
        return;
    }
    fitted->layout = plan_->layout;
    finish(Outcome::success(std::move(*fitted)));
}

void CalibrationSession::cancel() {
    if (finished_) return;
    finish(Outcome::cancelled());
}

void CalibrationSession::finish(Outcome outcome) {
    if (finished_) return;  // a later outcome (even a computed calibration) is dropped
    finished_ = true;
    tearDown();
    if (FinishedHandler handler = onFinished_) handler(outcome);
}

void CalibrationSession::tearDown() {
    if (observerID_) {
        source_->removeSampleObserver(*observerID_);
        observerID_.reset();
    }
    if (timerToken_) {
        timerToken_->cancel();
        timerToken_.reset();
    }
    if (overrideActive_) {
        source_->setActiveOverride(false);
        overrideActive_ = false;
    }
}

void CalibrationSession::publishProgress() {
    const double now = clock_();
    if (!onProgress_) return;
    Progress progress;
    progress.phase = phase_;
    progress.validSeconds = awaitingTargetConfirmation_ ? 0 : std::max(0.0, (now - collectionStartMs_) / 1000);
    progress.validSamples = static_cast<int>(collected_.size());
    if (plan_) {
        if (const CalibrationTarget* target = currentTarget()) progress.target = *target;
        progress.targetIndex = guidedTargetIndex_ + 1;
        progress.targetCount = static_cast<int>(plan_->targets.size());
    }
    progress.settlingSecondsRemaining = awaitingTargetConfirmation_ ? 0 : std::max(0.0, (collectionStartMs_ - now) / 1000);
    progress.awaitingConfirmation = awaitingTargetConfirmation_;
    progress.confirmationID = currentConfirmationID();
    ProgressHandler handler = onProgress_;
    handler(progress);
}

}  // namespace veltrin
