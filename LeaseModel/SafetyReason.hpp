#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// Why input returns to the host (unsigned 8-bit raw values 1...12).
enum class SafetyReason : std::uint8_t {
    userRequest = 1,
    panic = 2,
    secureInput = 3,
    locked = 4,
    permission = 5,
    helper = 6,
    selfTest = 7,
    network = 8,
    lease = 9,
    tap = 10,
    protocolViolation = 11,
    gaze = 12,
};

template <>
std::optional<SafetyReason> enumFromRaw<SafetyReason>(std::uint8_t raw);

// The reasons that take over a return asked for by the user or by gaze:
// secureInput, locked, permission, helper, selfTest, network, tap, protocolViolation.
// userRequest, lease and gaze are not; panic has a rule of its own.
bool isEscalatingReason(SafetyReason reason);

// The case name.
std::string_view description(SafetyReason reason);

}  // namespace veltrin
