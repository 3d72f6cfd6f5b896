// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<void> RovoriRuntime::forgetThisMac(double) { co_return; }

}  // namespace veltrin
