#pragma once

#include <string_view>

namespace veltrin {

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogate
// code points, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace veltrin
