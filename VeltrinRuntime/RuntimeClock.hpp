#pragma once

#include <functional>

namespace veltrin {

// The runtime's clock: the current time in milliseconds on the host-time clock, the time
// base of camera capture times.
using RuntimeClock = std::function<double()>;

// The production clock, over hostTimeMilliseconds().
RuntimeClock liveRuntimeClock();

}  // namespace veltrin
