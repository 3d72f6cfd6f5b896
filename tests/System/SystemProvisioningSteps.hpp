#pragma once

#include <optional>
#include <string>

#include "System/SystemRig.hpp"

namespace veltrin::testing_system {

// How the satellite is paired: as a person pairs it, with an invitation one bit of whose secret
// was changed on the way, or with a pair key that is not the host's.
enum class Pairing { genuine, tamperedInvitation, wrongKey };

// Sets both computers of `rig` up as a person would through the application's windows, with
// the product's own stores (the veltrin-system-provision program, run inside each computer):
// the roles, the pairing by the host's invitation file, the recorded camera and a calibration
// under which the frontal face looks at this computer's screen. Nothing when done; else which
// step failed, with its output. With `manualAddress` the satellite is given the host's address
// in the manual-address form instead of finding it.
std::optional<std::string> provisionPair(SystemRig& rig, Pairing pairing = Pairing::genuine,
                                         const std::optional<std::string>& manualAddress = std::nullopt);

}  // namespace veltrin::testing_system
