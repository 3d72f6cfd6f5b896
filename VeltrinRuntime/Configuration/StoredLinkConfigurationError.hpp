#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// The committed configuration cannot serve a link: it is not the stored one, names no
// credential, its key is missing or not 32 bytes, or its ticket went stale before the first
// attempt could be resolved.
enum class StoredLinkConfigurationError : std::uint8_t {
    configurationNotExecutable,
};

constexpr std::string_view description(StoredLinkConfigurationError) { return "configurationNotExecutable"; }

}  // namespace veltrin
