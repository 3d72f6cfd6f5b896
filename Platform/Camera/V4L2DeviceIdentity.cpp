#include "Platform/Camera/V4L2DeviceIdentity.hpp"

#include <algorithm>

namespace veltrin {

namespace {

constexpr std::string_view kByIdPrefix = "/dev/v4l/by-id/";

// Length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned int minimum = 0;
    unsigned int codePoint = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = byte & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// Printable ASCII and valid UTF-8 stay; every other byte becomes '?'.
std::string cleaned(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (const std::size_t length = utf8SequenceLength(text, i); length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> byIdLinkName(std::string_view devlinks) {
    std::size_t position = 0;
    while (position < devlinks.size()) {
        const std::size_t end = std::min(devlinks.find(' ', position), devlinks.size());
        const std::string_view link = devlinks.substr(position, end - position);
        position = end + 1;
        if (!link.starts_with(kByIdPrefix)) continue;
        const std::string_view name = link.substr(kByIdPrefix.size());
        if (name.empty() || name.find('/') != std::string_view::npos) continue;
        const std::string text = cleaned(name);
        if (text != name) continue;  // udev escapes names to plain ASCII; anything else is not one of its links
        return text;
    }
    return std::nullopt;
}

std::string v4l2Text(std::span<const std::uint8_t> field) {
    const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
    const std::string raw(field.begin(), nul);
    return cleaned(raw);
}

std::optional<std::string> cameraDeviceID(const std::optional<std::string>& byIdName, std::string_view busInfo,
                                          std::string_view card) {
    if (byIdName && !byIdName->empty()) return *byIdName;
    if (busInfo.empty() || card.empty()) return std::nullopt;
    std::string id(busInfo);
    id += '/';
    id += card;
    return id;
}

bool listsVideoCapture(std::string_view capabilities) {
    return capabilities.find(":capture:") != std::string_view::npos;
}

}  // namespace veltrin
