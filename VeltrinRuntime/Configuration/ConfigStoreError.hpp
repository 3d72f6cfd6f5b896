#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// A configuration file exists but cannot be used (undecodable, wrong schema), or a value
// was refused for writing.
enum class ConfigStoreError : std::uint8_t { corrupted };

constexpr std::string_view description(ConfigStoreError) { return "corrupted"; }

}  // namespace veltrin
