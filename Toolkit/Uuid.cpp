#include "Toolkit/Uuid.hpp"

#include <stdexcept>

#include "Toolkit/Crypto.hpp"
#include "Toolkit/HexDigit.hpp"

namespace veltrin {

std::string makeLowercaseUuid() {
    UuidBytes bytes{};
    if (!crypto::fillSecureRandom(bytes)) {
        throw std::runtime_error("secure random generator unavailable");
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return formatUuid(bytes);
}

std::optional<UuidBytes> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UuidBytes out{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexDigitValue(text[i]);
        int lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[byte++] = static_cast<std::uint8_t>((hi << 4) | lo);
        i += 2;
    }
    return out;
}

std::optional<std::string> canonicalUuid(std::string_view text) {
    auto bytes = parseUuid(text);
    if (!bytes) return std::nullopt;
    return formatUuid(*bytes);
}

std::string formatUuid(const UuidBytes& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace veltrin
