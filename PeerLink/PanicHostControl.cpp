#include "PeerLink/PanicHostControl.hpp"

namespace veltrin {

template <>
std::optional<PanicHostReason> enumFromRaw<PanicHostReason>(std::uint8_t raw) {
    if (raw >= 1 && raw <= 4) return static_cast<PanicHostReason>(raw);
    return std::nullopt;
}

}  // namespace veltrin
