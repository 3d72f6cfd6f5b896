#pragma once

// A calibration run the test plays: it records every call the runtime makes (handler changes
// included, so their order is visible) and reports whatever progress or outcome the test
// emits. Its `cancel()` behaves as the landed session's: an unfinished run becomes finished
// and reports `cancelled` to the finished handler inside the call. Main executor only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeltrinRuntime/CalibrationSessionRunning.hpp"

namespace veltrin::test_support {

class ScriptedCalibrationSession final : public CalibrationSessionRunning {
public:
    ScriptedCalibrationSession() = default;
    explicit ScriptedCalibrationSession(std::optional<CalibrationPlan> plan) : plan(std::move(plan)) {}

    void setOnProgress(CalibrationSession::ProgressHandler handler) override {
        calls.push_back(handler ? "setOnProgress" : "clearOnProgress");
        onProgress_ = std::move(handler);
    }
    void setOnFinished(CalibrationSession::FinishedHandler handler) override {
        calls.push_back(handler ? "setOnFinished" : "clearOnFinished");
        onFinished_ = std::move(handler);
    }
    void start() override { calls.emplace_back("start"); }
    bool confirmCurrentTarget(std::string_view id) override {
        calls.push_back("confirm " + std::string(id));
        if (finished || !awaitedConfirmation || *awaitedConfirmation != id) return false;
        awaitedConfirmation.reset();
        emitProgress(CalibrationSession::Progress{});
        return true;
    }
    void cancel() override {
        calls.emplace_back("cancel");
        if (finished) return;
        finished = true;
        if (onFinished_) onFinished_(CalibrationSession::Outcome::cancelled());
    }

    // --- what the test plays ---

    // Reported even by a finished run: a sample already in flight can still arrive.
    void emitProgress(const CalibrationSession::Progress& progress) {
        if (onProgress_) onProgress_(progress);
    }
    void finish(const CalibrationSession::Outcome& outcome) {
        finished = true;
        if (onFinished_) onFinished_(outcome);
    }
    // Copies of the installed handlers, to play reports that were already on their way when
    // the runtime detached them.
    CalibrationSession::ProgressHandler progressHandler() const { return onProgress_; }
    CalibrationSession::FinishedHandler finishedHandler() const { return onFinished_; }

    std::optional<CalibrationPlan> plan;
    std::vector<std::string> calls;
    bool finished = false;
    // The one confirmation accepted next; none: every confirmation is refused.
    std::optional<std::string> awaitedConfirmation;

private:
    CalibrationSession::ProgressHandler onProgress_;
    CalibrationSession::FinishedHandler onFinished_;
};

// The factory the runtime's dependencies get; every run made is kept, with what it was made
// over.
class ScriptedCalibrationSessions {
public:
    CalibrationSessionFactory factory() {
        return [this](std::shared_ptr<PoseCameraSource> camera, RuntimeClock clock,
                      std::shared_ptr<RuntimeScheduler> scheduler, std::optional<CalibrationPlan> plan) {
            cameras.push_back(std::move(camera));
            schedulers.push_back(std::move(scheduler));
            clocks.push_back(std::move(clock));
            made.push_back(std::make_shared<ScriptedCalibrationSession>(std::move(plan)));
            return made.back();
        };
    }
    std::shared_ptr<ScriptedCalibrationSession> last() const { return made.empty() ? nullptr : made.back(); }

    std::vector<std::shared_ptr<ScriptedCalibrationSession>> made;
    std::vector<std::shared_ptr<PoseCameraSource>> cameras;
    std::vector<std::shared_ptr<RuntimeScheduler>> schedulers;
    std::vector<RuntimeClock> clocks;
};

}  // namespace veltrin::test_support
