#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Toolkit/Bytes.hpp"
#include "Toolkit/Json.hpp"
#include "Toolkit/Uuid.hpp"

namespace veltrin {

// Why a PeerID could not be read from JSON.
struct PeerIDDecodingError {
    enum class Kind {
        keyNotFound,    // no "value" member (or not an object)
        typeMismatch,   // "value" is not a string
        dataCorrupted,  // "value" is not a UUID
    };
    Kind kind;
    std::string text;  // the text read, for dataCorrupted

    // dataCorrupted: "PeerID no es un UUID válido: " and the text; otherwise the case name.
    std::string description() const;
    bool operator==(const PeerIDDecodingError&) const = default;
};

// The permanent identity of one installation: a UUID kept as its canonical
// lower-case 36-character text. Every way of making one canonicalises.
class PeerID {
public:
    // The hyphenated 36-character form, hexadecimal digits in either case; nothing otherwise.
    static std::optional<PeerID> fromUuidString(std::string_view text);
    explicit PeerID(const UuidBytes& uuid);
    // A fresh random UUID.
    static PeerID random();

    const std::string& value() const { return value_; }
    const std::string& description() const { return value_; }
    // The 36 UTF-8 bytes of the text.
    ByteView utf8Bytes() const { return asBytes(value_); }
    // The 16 bytes of the UUID in text order (RFC 4122).
    UuidBytes rfc4122Bytes() const;

    // {"value": "<text>"}; reading ignores other members and canonicalises.
    json::Json toJson() const;
    static std::expected<PeerID, PeerIDDecodingError> fromJson(const json::Json& object);

    bool operator==(const PeerID&) const = default;

private:
    explicit PeerID(std::string canonical) : value_(std::move(canonical)) {}

    std::string value_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::PeerID> {
    std::size_t operator()(const veltrin::PeerID& id) const noexcept { return std::hash<std::string>{}(id.value()); }
};
