#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Toolkit/Json.hpp"

namespace veltrin {

// The role a computer plays on the link.
enum class PeerRole : std::uint8_t {
    host,
    satellite,
};

// Exactly "host" or "satellite" (case-sensitive, untrimmed); nothing otherwise.
std::optional<PeerRole> peerRoleFromRawValue(std::string_view text);
std::string_view rawValue(PeerRole role);

// JSON form: the text value as a plain string.
json::Json peerRoleToJson(PeerRole role);
std::optional<PeerRole> peerRoleFromJson(const json::Json& value);

}  // namespace veltrin
