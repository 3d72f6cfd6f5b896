#include "VeltrinRuntime/RuntimeClock.hpp"

#include "Toolkit/HostClock.hpp"

namespace veltrin {

RuntimeClock liveRuntimeClock() {
    return [] { return hostTimeMilliseconds(); };
}

}  // namespace veltrin
