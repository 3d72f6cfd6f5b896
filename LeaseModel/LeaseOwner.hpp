#pragma once

#include <cstdint>
#include <optional>

#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// The input owner; JSON and wire form are the raw number.
enum class LeaseOwner : std::uint8_t { host = 1, satellite = 2 };

template <>
std::optional<LeaseOwner> enumFromRaw<LeaseOwner>(std::uint8_t raw);

}  // namespace veltrin
