#pragma once

#include <optional>

namespace veltrin {

// The fraction along a display edge that a raw position `u` snaps to. With a step (present,
// positive and finite): round(u / step) * step, halves away from zero, kept within
// [0.05, 0.95] (not a number gives 0.05). Without one: `u` kept within [0, 1] (not a number
// gives 0). The nearest mount and the position controls share it, so both give equal values.
double snappedCalibrationFraction(double u, std::optional<double> step);

}  // namespace veltrin
