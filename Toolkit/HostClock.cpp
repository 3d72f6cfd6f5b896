#include "Toolkit/HostClock.hpp"

#include <time.h>

namespace veltrin {

double hostTimeMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

}  // namespace veltrin
