#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// Where a captured event came from: the physical devices, the program's own capture
// probe, or anything else (another program, another event source, marked events).
enum class CapturedInputOrigin : std::uint8_t { hardwareLocal = 1, veltrinPrivateProbe = 2, otherSynthetic = 3 };

template <>
std::optional<CapturedInputOrigin> enumFromRaw<CapturedInputOrigin>(std::uint8_t raw);

std::string_view description(CapturedInputOrigin origin);

}  // namespace veltrin
