// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::applyInputControlOutputs(const InputControlPlane::Outputs&, std::optional<std::uint64_t>,
                                             std::uint64_t) {}

void RovoriRuntime::sendInputControl(const ControlMessage&, std::uint64_t, std::uint64_t) {}

void RovoriRuntime::handleHostRouteCompletion(const HostInputRouteIntent&, bool, std::uint64_t, std::uint64_t) {}

}  // namespace veltrin
