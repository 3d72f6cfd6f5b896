// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<void> RovoriRuntime::stop(double) { co_return; }

void RovoriRuntime::beginInputPermissionInvalidation(RuntimeRole) {}

}  // namespace veltrin
