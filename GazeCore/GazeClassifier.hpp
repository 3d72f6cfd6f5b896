#pragma once

#include "GazeCore/GazeCalibration.hpp"
#include "GazeCore/GazeClass.hpp"
#include "GazeCore/PoseSample.hpp"

namespace veltrin {

// Classifies head poses against one fitted calibration.
class GazeClassifier {
public:
    explicit GazeClassifier(GazeCalibration calibration) : calibration_(std::move(calibration)) {}

    const GazeCalibration& calibration() const { return calibration_; }

    // The neutral box wins; then the per-display regions in order (or, without regions,
    // the myScreens box) give myScreens; everything else is notMyScreens.
    GazeClass classify(const PoseSample& pose) const;

private:
    GazeCalibration calibration_;
};

}  // namespace veltrin
