// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::hostTick() {}

}  // namespace veltrin
