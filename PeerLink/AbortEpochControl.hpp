#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/SessionID.hpp"
#include "Toolkit/Hashing.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

enum class AbortEpochReason : std::uint8_t {
    protocolViolation = 1,
    reliableSequenceGap = 2,
    queueOverflow = 3,
    fenceExpired = 4,
    helperUnavailable = 5,
    peerRequested = 6,
};

inline constexpr std::array<AbortEpochReason, 6> allAbortEpochReasons{
    AbortEpochReason::protocolViolation, AbortEpochReason::reliableSequenceGap, AbortEpochReason::queueOverflow,
    AbortEpochReason::fenceExpired,      AbortEpochReason::helperUnavailable,   AbortEpochReason::peerRequested,
};

template <>
std::optional<AbortEpochReason> enumFromRaw<AbortEpochReason>(std::uint8_t raw);

// The abort of a lease epoch, with its cause; either role sends and handles it.
struct AbortEpochControl {
    SessionID sessionID;
    EpochID epoch;
    AbortEpochReason reason;

    bool operator==(const AbortEpochControl&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::AbortEpochControl> {
    std::size_t operator()(const veltrin::AbortEpochControl& v) const noexcept {
        return veltrin::hashValues(v.sessionID, v.epoch, v.reason);
    }
};
