#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why the stand-by persister stored nothing: storing control mode is switched off.
enum class DisabledInputModePersistenceError : std::uint8_t { disabled };

inline std::string_view description(DisabledInputModePersistenceError) { return "disabled"; }

}  // namespace veltrin
