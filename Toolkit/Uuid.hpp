#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

using UuidBytes = std::array<std::uint8_t, 16>;

// A fresh random (version 4) UUID as a lowercase string.
std::string makeLowercaseUuid();

// Strict parse of the 8-4-4-4-12 hexadecimal form (either case); nothing else.
std::optional<UuidBytes> parseUuid(std::string_view text);

// The lowercase canonical text of a valid UUID in either case, else nothing.
std::optional<std::string> canonicalUuid(std::string_view text);

std::string formatUuid(const UuidBytes& bytes);

}  // namespace veltrin
