#include "PeerLink/PeerID.hpp"

namespace veltrin {

std::string PeerIDDecodingError::description() const {
    switch (kind) {
        case Kind::keyNotFound: return "keyNotFound";
        case Kind::typeMismatch: return "typeMismatch";
        case Kind::dataCorrupted: return "PeerID no es un UUID válido: " + text;
    }
    return "dataCorrupted";
}

std::optional<PeerID> PeerID::fromUuidString(std::string_view text) {
    auto canonical = canonicalUuid(text);
    if (!canonical) return std::nullopt;
    return PeerID(std::move(*canonical));
}

PeerID::PeerID(const UuidBytes& uuid) : value_(formatUuid(uuid)) {}

PeerID PeerID::random() {
    // Goes through the parser like every other path, so the text is canonical.
    auto id = fromUuidString(makeLowercaseUuid());
    if (!id) return PeerID(UuidBytes{});
    return *id;
}

UuidBytes PeerID::rfc4122Bytes() const { return parseUuid(value_).value_or(UuidBytes{}); }

json::Json PeerID::toJson() const { return json::Json{{"value", value_}}; }

std::expected<PeerID, PeerIDDecodingError> PeerID::fromJson(const json::Json& object) {
    const json::Json* member = json::member(object, "value");
    if (!member) return std::unexpected(PeerIDDecodingError{PeerIDDecodingError::Kind::keyNotFound, {}});
    auto text = json::readString(*member);
    if (!text) return std::unexpected(PeerIDDecodingError{PeerIDDecodingError::Kind::typeMismatch, {}});
    auto id = fromUuidString(*text);
    if (!id) return std::unexpected(PeerIDDecodingError{PeerIDDecodingError::Kind::dataCorrupted, *text});
    return *id;
}

}  // namespace veltrin
