#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// Standard alphabet with '=' padding.
std::string base64Encode(ByteView data);
// Strict: standard alphabet, length a multiple of four, correct padding, zero
// unused bits, no white space. Anything else yields nothing.
std::optional<Bytes> base64Decode(std::string_view text);

// URL-safe alphabet ('-' and '_') without padding.
std::string base64UrlEncode(ByteView data);
// Strict: URL-safe alphabet, no padding, no impossible length, zero unused bits.
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace veltrin
