#pragma once

#include "GazeCore/CalibrationPlan.hpp"
#include "GazeCore/GazeCalibration.hpp"
#include "GazeCore/PoseSample.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"
#include "VeltrinRuntime/RuntimeClock.hpp"
#include "VeltrinRuntime/RuntimeScheduler.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrin {

// One calibration run, from start to a single outcome. Guided by a plan, it walks the
// user through the plan's targets (each with settling time, minimum duration and sample
// count, the keyboard waiting for a confirmation) and ends with the anchor fit; without
// a plan it collects a screens phase and a keyboard phase (3000 ms and 10 samples each)
// and ends with the two-zone fit. A target that does not complete within 15000 ms of
// its beginning (or confirmation) times out.
//
// Lives on the main thread: every operation and both handlers run there. Samples arrive
// through an observer on the camera, which hops onto the main thread through the
// scheduler. Every ending removes the observer, cancels the tick and turns the camera's
// active override off.
class CalibrationSession : public std::enable_shared_from_this<CalibrationSession> {
public:
    static constexpr double phaseMinDurationMs = 3000;
    static constexpr int phaseMinSamples = 10;
    static constexpr double phaseTimeoutMs = 15000;
    static constexpr double minConfidence = 0.5;
    static constexpr double tickIntervalMs = 100;

    enum class Phase {
        screens,
        keyboard,
        done,
    };

    struct Outcome {
        struct Success {
            GazeCalibration calibration;
            friend bool operator==(const Success&, const Success&) = default;
        };
        struct TimedOut {
            Phase phase;
            friend bool operator==(const TimedOut&, const TimedOut&) = default;
        };
        struct Failed {
            friend bool operator==(const Failed&, const Failed&) = default;
        };
        // Never produced by the session: its owner reports a display change with it.
        struct DisplayTopologyChanged {
            friend bool operator==(const DisplayTopologyChanged&, const DisplayTopologyChanged&) = default;
        };
        struct Cancelled {
            friend bool operator==(const Cancelled&, const Cancelled&) = default;
        };

        std::variant<Success, TimedOut, Failed, DisplayTopologyChanged, Cancelled> value;

        static Outcome success(GazeCalibration calibration) { return {Success{std::move(calibration)}}; }
        static Outcome timedOut(Phase phase) { return {TimedOut{phase}}; }
        static Outcome failed() { return {Failed{}}; }
        static Outcome displayTopologyChanged() { return {DisplayTopologyChanged{}}; }
        static Outcome cancelled() { return {Cancelled{}}; }

        friend bool operator==(const Outcome&, const Outcome&) = default;

        // The case name.
        std::string_view description() const;
    };

    struct Progress {
        Phase phase = Phase::screens;
        double validSeconds = 0;              // collection time so far; 0 while awaiting a confirmation
        int validSamples = 0;                 // accepted samples of the current phase or target
        std::optional<CalibrationTarget> target;  // absent without a plan
        int targetIndex = 0;                  // 1-based; 0 without a plan
        int targetCount = 0;                  // 0 without a plan
        double settlingSecondsRemaining = 0;  // until collection begins; 0 while awaiting a confirmation
        bool awaitingConfirmation = false;
        std::optional<std::string> confirmationID;  // only while awaiting a confirmation

        friend bool operator==(const Progress&, const Progress&) = default;
    };

    using ProgressHandler = std::function<void(const Progress&)>;
    using FinishedHandler = std::function<void(const Outcome&)>;

    // Stores its arguments and starts nothing. `clock` must read the time base of the
    // camera's capture times.
    static std::shared_ptr<CalibrationSession> create(std::shared_ptr<PoseCameraSource> source, RuntimeClock clock,
                                                      std::shared_ptr<RuntimeScheduler> scheduler,
                                                      std::optional<CalibrationPlan> plan);
    ~CalibrationSession();

    CalibrationSession(const CalibrationSession&) = delete;
    CalibrationSession& operator=(const CalibrationSession&) = delete;

    const ProgressHandler& onProgress() const { return onProgress_; }
    void setOnProgress(ProgressHandler handler) { onProgress_ = std::move(handler); }
    const FinishedHandler& onFinished() const { return onFinished_; }
    void setOnFinished(FinishedHandler handler) { onFinished_ = std::move(handler); }

    Phase currentPhase() const { return phase_; }
    int validSampleCount() const { return static_cast<int>(collected_.size()); }

    // Switches the camera's active override on, registers the sample observer, starts the
    // 100 ms tick and begins the first target or phase. Acts once.
    void start();
    // Offers one sample: kept only with a finite pose, a confidence of at least 0.5 and a
    // capture time at or after the collection start, while collecting.
    void record(std::optional<PoseSample> sample, double confidence, double capturedAtMs);
    // Accepts only the confirmation id currently published in the progress.
    bool confirmCurrentTarget(std::string_view id);
    // Ends the session with `cancelled` unless it has already ended.
    void cancel();

private:
    struct Passkey {};

public:
    CalibrationSession(Passkey, std::shared_ptr<PoseCameraSource> source, RuntimeClock clock,
                       std::shared_ptr<RuntimeScheduler> scheduler, std::optional<CalibrationPlan> plan);

private:
    const CalibrationTarget* currentTarget() const;
    std::optional<std::string> currentConfirmationID() const;
    bool requirementsMet(double nowMs) const;
    void beginPhase(Phase phase);
    void beginTarget(int index);
    void tick();
    void tryAdvance();
    void advanceGuidedTarget();
    void finish(Outcome outcome);
    void tearDown();
    void publishProgress();

    std::shared_ptr<PoseCameraSource> source_;
    RuntimeClock clock_;
    std::shared_ptr<RuntimeScheduler> scheduler_;
    std::optional<CalibrationPlan> plan_;
    Phase phase_ = Phase::screens;
    std::vector<PoseSample> collectedScreens_;
    std::map<std::string, std::map<CalibrationTargetAnchor, std::vector<PoseSample>>> collectedScreensByDisplay_;
    std::vector<PoseSample> collected_;
    int guidedTargetIndex_ = 0;
    bool awaitingTargetConfirmation_ = false;
    std::string confirmationSessionID_;
    double phaseStartMs_ = 0;
    double collectionStartMs_ = 0;
    std::optional<UuidBytes> observerID_;
    std::unique_ptr<RuntimeTimerToken> timerToken_;
    bool overrideActive_ = false;
    bool finished_ = false;
    ProgressHandler onProgress_;
    FinishedHandler onFinished_;
};

// "screens", "keyboard", "done".
std::string_view rawValue(CalibrationSession::Phase phase);

}  // namespace veltrin
