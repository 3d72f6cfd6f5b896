#include "PeerLink/AbortEpochControl.hpp"

namespace veltrin {

template <>
std::optional<AbortEpochReason> enumFromRaw<AbortEpochReason>(std::uint8_t raw) {
    if (raw >= 1 && raw <= 6) return static_cast<AbortEpochReason>(raw);
    return std::nullopt;
}

}  // namespace veltrin
