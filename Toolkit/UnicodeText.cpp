#include "Toolkit/UnicodeText.hpp"

#include <cstddef>
#include <optional>

namespace veltrin {

bool isUnicodeWhitespaceOrNewline(std::uint32_t c) {
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return true;
    if (c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

struct Decoded {
    std::uint32_t codePoint;
    std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at `pos`; nothing for a malformed one.
std::optional<Decoded> decodeAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length;
    std::uint32_t cp;
    std::uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) { length = 2; cp = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; cp = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; cp = lead & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

}  // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    // One forward pass: remember where the first and the end of the last character that
    // is not white space lie.
    std::size_t first = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto decoded = decodeAt(text, pos);
        const std::size_t length = decoded ? decoded->length : 1;
        if (!decoded || !isUnicodeWhitespaceOrNewline(decoded->codePoint)) {
            if (first == text.size()) first = pos;
            end = pos + length;
        }
        pos += length;
    }
    if (first >= end) return text.substr(0, 0);
    return text.substr(first, end - first);
}

}  // namespace veltrin
