#include "VeltrinRuntime/CalibrationSessionRunning.hpp"

#include <utility>

namespace veltrin {

namespace {

// The landed session behind the runtime's seam; it owns the session.
class LiveCalibrationSession final : public CalibrationSessionRunning {
public:
    explicit LiveCalibrationSession(std::shared_ptr<CalibrationSession> session) : session_(std::move(session)) {}

    void setOnProgress(CalibrationSession::ProgressHandler handler) override {
        session_->setOnProgress(std::move(handler));
    }
    void setOnFinished(CalibrationSession::FinishedHandler handler) override {
        session_->setOnFinished(std::move(handler));
    }
    void start() override { session_->start(); }
    bool confirmCurrentTarget(std::string_view id) override { return session_->confirmCurrentTarget(id); }
    void cancel() override { session_->cancel(); }

private:
    std::shared_ptr<CalibrationSession> session_;
};

}  // namespace

std::shared_ptr<CalibrationSessionRunning> makeLiveCalibrationSession(std::shared_ptr<PoseCameraSource> camera,
                                                                      RuntimeClock clock,
                                                                      std::shared_ptr<RuntimeScheduler> scheduler,
                                                                      std::optional<CalibrationPlan> plan) {
    return std::make_shared<LiveCalibrationSession>(
        CalibrationSession::create(std::move(camera), std::move(clock), std::move(scheduler), std::move(plan)));
}

}  // namespace veltrin
