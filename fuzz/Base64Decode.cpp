// Strict Base64 decoding of outside text: never crashes, and whatever decodes
// re-encodes to exactly the same text (one encoding per value).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Toolkit/Base64.hpp"
#include "Toolkit/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = veltrin::base64Decode(text)) {
        if (veltrin::base64Encode(*decoded) != text) std::abort();
    }
    if (auto decoded = veltrin::base64UrlDecode(text)) {
        if (veltrin::base64UrlEncode(*decoded) != text) std::abort();
    }
    if (auto value = veltrin::json::parse(text)) {
        (void)veltrin::json::write(*value);
    }
    return 0;
}
