#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

#include "Toolkit/Bytes.hpp"
#include "Toolkit/Uuid.hpp"

namespace veltrin {

// A credential named in a hello without revealing it: a key kept from an
// earlier pairing (named by its 16-byte credential tag) or a pending pairing
// invitation (named by its UUID).
struct CredentialOffer {
    struct Stored {
        Bytes credentialTag;
        bool operator==(const Stored&) const = default;
    };
    struct Bootstrap {
        UuidBytes invitationID;
        bool operator==(const Bootstrap&) const = default;
    };

    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t encodedSize = 17;
    static constexpr std::uint8_t storedKind = 0;
    static constexpr std::uint8_t bootstrapKind = 1;

    static CredentialOffer stored(Bytes credentialTag) { return {Stored{std::move(credentialTag)}}; }
    static CredentialOffer bootstrap(const UuidBytes& invitationID) { return {Bootstrap{invitationID}}; }

    // The first 16 bytes of HMAC-SHA256 keyed with the key (any length) over
    // the credential-tag label.
    static Bytes credentialTag(ByteView psk);
    // A tag cut or padded with zero bytes to 16 bytes.
    static std::array<std::uint8_t, tagSize> normalized(ByteView tag);

    // The 17-byte form: kind byte (0 stored, 1 bootstrap), then the normalised
    // tag or the invitation UUID in RFC 4122 order.
    std::array<std::uint8_t, encodedSize> canonicalBytes() const;

    bool isStored() const { return std::holds_alternative<Stored>(value); }
    bool isBootstrap() const { return std::holds_alternative<Bootstrap>(value); }

    // Equality by case and payload; tags are compared exactly as held.
    bool operator==(const CredentialOffer&) const = default;

    std::variant<Stored, Bootstrap> value;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::CredentialOffer> {
    std::size_t operator()(const veltrin::CredentialOffer& offer) const noexcept;
};
