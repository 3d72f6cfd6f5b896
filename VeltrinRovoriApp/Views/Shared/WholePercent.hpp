#pragma once

namespace veltrin {

// A share as a whole percentage: at or below 0, or not a number, is 0; otherwise the share
// capped at 1, times 100, rounded to the nearest integer with halves away from zero.
long wholePercent(double share);

}  // namespace veltrin
