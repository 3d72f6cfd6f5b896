#pragma once

#include <string>

#include "GazeCore/CalibrationGeometry.hpp"

namespace veltrin {

// A screen that passed the checks; the fields of `CalibrationDisplay`, in its order.
struct DetectedDisplay {
    std::string id;
    std::string name;
    CalibrationRect frame;
    bool isMain = false;

    friend bool operator==(const DetectedDisplay&, const DetectedDisplay&) = default;
};

}  // namespace veltrin
