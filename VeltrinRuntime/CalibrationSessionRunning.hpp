#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "GazeCore/CalibrationPlan.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"
#include "VeltrinRuntime/RuntimeClock.hpp"
#include "VeltrinRuntime/RuntimeScheduler.hpp"

namespace veltrin {

// What the runtime uses of one calibration run: its two reports, its start, the operator's
// target confirmations and its cancellation. `CalibrationSession` is the production run;
// tests put a scripted one in its place through `RuntimeDependencies::makeCalibrationSession`.
// Main executor only.
class CalibrationSessionRunning {
public:
    virtual ~CalibrationSessionRunning() = default;

    // None drops the previous handler: the run reports nothing more through it.
    virtual void setOnProgress(CalibrationSession::ProgressHandler handler) = 0;
    virtual void setOnFinished(CalibrationSession::FinishedHandler handler) = 0;
    virtual void start() = 0;
    // True only for the confirmation the run waits for; it then reports progress at once.
    virtual bool confirmCurrentTarget(std::string_view id) = 0;
    // Ends an unfinished run and reports `cancelled` to the finished handler, at once,
    // inside this call; a finished run ignores it.
    virtual void cancel() = 0;
};

// Makes one run over the camera, the clock, the runtime's scheduler (the run's only timer)
// and an optional plan.
using CalibrationSessionFactory = std::function<std::shared_ptr<CalibrationSessionRunning>(
    std::shared_ptr<PoseCameraSource> camera, RuntimeClock clock, std::shared_ptr<RuntimeScheduler> scheduler,
    std::optional<CalibrationPlan> plan)>;

// The production factory: a `CalibrationSession`.
std::shared_ptr<CalibrationSessionRunning> makeLiveCalibrationSession(std::shared_ptr<PoseCameraSource> camera,
                                                                      RuntimeClock clock,
                                                                      std::shared_ptr<RuntimeScheduler> scheduler,
                                                                      std::optional<CalibrationPlan> plan);

}  // namespace veltrin
