#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// True for the Unicode white space and newline characters: the space separators
// (U+0020, U+00A0, U+1680, U+2000–U+200A, U+202F, U+205F, U+3000), tab, the line and
// paragraph separators (U+2028, U+2029) and the newlines U+000A–U+000D and U+0085.
bool isUnicodeWhitespaceOrNewline(std::uint32_t codePoint);

// `text` without leading and trailing Unicode white space and newlines. Bytes that are
// not valid UTF-8 count as ordinary characters and are never trimmed.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

}  // namespace veltrin
