#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/SessionID.hpp"
#include "Toolkit/Hashing.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

enum class PanicHostReason : std::uint8_t {
    shortcut = 1,
    userInterface = 2,
    secureInput = 3,
    tapUnavailable = 4,
};

inline constexpr std::array<PanicHostReason, 4> allPanicHostReasons{
    PanicHostReason::shortcut, PanicHostReason::userInterface, PanicHostReason::secureInput,
    PanicHostReason::tapUnavailable,
};

template <>
std::optional<PanicHostReason> enumFromRaw<PanicHostReason>(std::uint8_t raw);

// A panic return of input to the host, with its cause; both roles handle it.
struct PanicHostControl {
    SessionID sessionID;
    std::optional<EpochID> epoch;  // absent when no epoch is open
    PanicHostReason reason;

    bool operator==(const PanicHostControl&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::PanicHostControl> {
    std::size_t operator()(const veltrin::PanicHostControl& v) const noexcept {
        return veltrin::hashValues(v.sessionID, v.epoch, v.reason);
    }
};
