#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "GazeCore/PoseSample.hpp"
#include "VeltrinRovoriApp/LineWriter.hpp"

namespace veltrin {

class PoseCameraSource;

// The live camera test's running figures, fed from the camera's delivery thread: the
// phase (10 s active, 10 s idle, then the active override, counted from the first
// sample) and the frame rate over the last 2000 ms. Each sample becomes one line.
class CameraTestState {
public:
    static constexpr double windowMs = 2000;
    static constexpr double idlePhaseStartMs = 10000;
    static constexpr double overridePhaseStartMs = 20000;

    explicit CameraTestState(LineWriter output);

    // One sample of `source` (no pose: no face was found). The phase's request goes to the
    // source under the lock; the line is written after it is released.
    void record(std::optional<PoseSample> sample, double confidence, double capturedAtMs, PoseCameraSource& source);

private:
    const LineWriter output_;
    std::mutex lock_;
    // Guarded by lock_: the capture times of the last windowMs, oldest first, and the
    // first sample's.
    std::vector<double> sampleTimes_;
    std::optional<double> firstSampleAtMs_;
};

}  // namespace veltrin
