#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// Why the helper failed a request. JSON form and wire form: the raw number.
enum class InjectorIPCFailureCode : std::uint16_t {
    malformedRequest = 1,
    unsupportedVersion = 2,
    busy = 3,
    invalidState = 4,
    expiredDeadline = 5,
    fenceMismatch = 6,
    reliableSequenceGap = 7,
    queueOverflow = 8,
    postFailed = 9,
    cleanupUncertain = 10,
    permissionDeniedOrRestricted = 11,
    selfTestRequired = 12,
    internalFailure = 13,
};

constexpr std::uint16_t rawValue(InjectorIPCFailureCode code) { return static_cast<std::uint16_t>(code); }

// The case for a raw value in 1...13, nothing otherwise.
std::optional<InjectorIPCFailureCode> injectorIPCFailureCode(std::uint16_t raw);

// The case name.
std::string_view description(InjectorIPCFailureCode code);

}  // namespace veltrin
