#pragma once

#include "VeltrinRuntime/EventFunnel.hpp"
#include "VeltrinRuntime/RuntimeEvent.hpp"

namespace veltrin {

// The one queue through which every RuntimeEvent reaches the runtime's consumer on the main
// executor. The runtime makes one, unbounded, in its constructor.
using RuntimeEventFunnel = EventFunnel<RuntimeEvent>;

}  // namespace veltrin
