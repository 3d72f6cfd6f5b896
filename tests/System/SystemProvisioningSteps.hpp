#pragma once

#include <optional>
#include <string>

#include "System/SystemRig.hpp"

namespace veltrin::testing_system {

// Sets both computers of `rig` up as a person would through the application's wizard, with the
// product's own stores: the roles, the pairing by the host's invitation file, the recorded
// camera and a calibration under which the frontal face looks at this computer's screen.
// Nothing when done; else what failed, with the provisioning's output.
std::optional<std::string> provisionPair(SystemRig& rig);

}  // namespace veltrin::testing_system
