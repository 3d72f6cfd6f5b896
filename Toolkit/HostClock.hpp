#pragma once

namespace veltrin {

// Milliseconds on the host-time clock (CLOCK_MONOTONIC), the clock of runtime,
// camera and link times. It does not count while the machine sleeps.
double hostTimeMilliseconds();

}  // namespace veltrin
