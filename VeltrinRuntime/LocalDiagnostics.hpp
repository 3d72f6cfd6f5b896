#pragma once

#include <optional>

namespace veltrin {

// The local gaze measurement's latest figures.
struct LocalDiagnostics {
    std::optional<double> yawDeg;
    std::optional<double> pitchDeg;
    double fps = 0;
    double myScreensFraction = 0;
    double notMyScreensFraction = 0;
    double neutralFraction = 0;
    double confidence = 0;

    static LocalDiagnostics empty() { return {}; }

    bool operator==(const LocalDiagnostics&) const = default;
};

}  // namespace veltrin
