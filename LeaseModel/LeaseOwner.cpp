#include "LeaseModel/LeaseOwner.hpp"

namespace veltrin {

template <>
std::optional<LeaseOwner> enumFromRaw<LeaseOwner>(std::uint8_t raw) {
    if (raw == 1 || raw == 2) return static_cast<LeaseOwner>(raw);
    return std::nullopt;
}

}  // namespace veltrin
