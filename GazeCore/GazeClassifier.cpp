#include "GazeCore/GazeClassifier.hpp"

namespace veltrin {

GazeClass GazeClassifier::classify(const PoseSample& pose) const {
    if (calibration_.neutral.contains(pose)) return GazeClass::neutral;
    if (calibration_.myScreenRegions.empty()) {
        return calibration_.myScreens.contains(pose) ? GazeClass::myScreens : GazeClass::notMyScreens;
    }
    for (const ZoneBox& region : calibration_.myScreenRegions) {
        if (region.contains(pose)) return GazeClass::myScreens;
    }
    return GazeClass::notMyScreens;
}

}  // namespace veltrin
