#include "VeltrinRovoriApp/CameraTestState.hpp"

#include <utility>

#include "Toolkit/PrintfFormat.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"

namespace veltrin {

CameraTestState::CameraTestState(LineWriter output) : output_(std::move(output)) {}

void CameraTestState::record(std::optional<PoseSample> sample, double confidence, double capturedAtMs,
                             PoseCameraSource& source) {
    const char* phase = "activo";
    double fps = 0;
    {
        std::lock_guard guard(lock_);
        if (!firstSampleAtMs_) firstSampleAtMs_ = capturedAtMs;
        const double elapsed = capturedAtMs - *firstSampleAtMs_;
        if (elapsed >= overridePhaseStartMs) {
            source.setActiveOverride(true);
            phase = "override-activo";
        } else if (elapsed >= idlePhaseStartMs) {
            source.setIdle(true);
            phase = "reposo";
        }

        sampleTimes_.push_back(capturedAtMs);
        std::erase_if(sampleTimes_, [capturedAtMs](double t) { return capturedAtMs - t > windowMs; });
        const double span = sampleTimes_.back() - sampleTimes_.front();
        if (span > 0) fps = static_cast<double>(sampleTimes_.size() - 1) * 1000 / span;
    }

    if (!sample) {
        output_(printfFormat("@ %.0f  %s  sin cara  fps %.1f", capturedAtMs, phase, fps));
    } else {
        output_(printfFormat("@ %.0f  %s  yaw %+7.2f°  pitch %+7.2f°  conf %.2f  fps %.1f", capturedAtMs,
                             phase, sample->yawDeg, sample->pitchDeg, confidence, fps));
    }
}

}  // namespace veltrin
