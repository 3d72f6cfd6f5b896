// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntime::returnToSimulation(double) {
    co_return std::unexpected(ManualInputControlError::configurationChanged);
}

}  // namespace veltrin
