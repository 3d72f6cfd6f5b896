#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrin {

// The identity a display reports in its EDID base block. The bytes come from the display
// itself: a block that is short, lacks the fixed header or fails its checksum gives none.
struct EdidIdentity {
    // Manufacturer (2 bytes), product code (2) and serial number (4), as in the block.
    std::array<std::uint8_t, 8> identityBytes{};
    // The monitor-name descriptor as plain printable ASCII, trimmed; absent when missing or blank.
    std::optional<std::string> monitorName;
    // The serial-number descriptor (0xFF), same rules; many panels leave it out.
    std::optional<std::string> serialNumber;

    friend bool operator==(const EdidIdentity&, const EdidIdentity&) = default;

    static constexpr std::size_t baseBlockSize = 128;

    // Reads the base block at the start of `bytes` (extension blocks are ignored).
    static std::optional<EdidIdentity> parse(std::span<const std::uint8_t> bytes);

    // A name-based (version 5) UUID of the identity bytes, lowercase. Stored calibrations
    // are keyed by it, so the rule never changes.
    std::string stableIdentifier() const;

    // The same kind of UUID of the identity bytes followed by `distinguisher`, for two
    // displays whose identity bytes are equal (a serial descriptor or a connector name).
    std::string stableIdentifier(std::string_view distinguisher) const;
};

}  // namespace veltrin
