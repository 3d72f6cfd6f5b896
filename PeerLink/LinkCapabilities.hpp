#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "PeerLink/ControlProtocolError.hpp"
#include "PeerLink/LinkFailure.hpp"
#include "Toolkit/Json.hpp"

namespace veltrin {

// What a link can do, announced by each side right after authentication; the
// link keeps the bits both sides share. Valid raw values are 0, 1 and 3.
struct LinkCapabilities {
    std::uint16_t rawValue = 0;

    // Stores any raw value unchecked.
    constexpr explicit LinkCapabilities(std::uint16_t raw = 0) : rawValue(raw) {}

    static const LinkCapabilities measuringLink;       // 1: the measuring link itself
    static const LinkCapabilities inputV1;        // 2: input control (needs measuringLink)
    static const LinkCapabilities supportedMask;  // 3

    // Fails with unknownCapabilities above 3 and invalidCapabilitiesCombination for 2.
    static std::expected<LinkCapabilities, ControlProtocolError> validating(std::uint16_t raw);

    constexpr bool contains(LinkCapabilities other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr LinkCapabilities operator|(LinkCapabilities other) const {
        return LinkCapabilities(rawValue | other.rawValue);
    }
    constexpr LinkCapabilities operator&(LinkCapabilities other) const {
        return LinkCapabilities(rawValue & other.rawValue);
    }
    constexpr bool operator==(const LinkCapabilities&) const = default;

    // Negotiation after authentication: the peer's announced raw value must be
    // valid and both sides must announce measuringLink (else unexpectedFrame); the
    // link works with the bits both share.
    static std::expected<LinkCapabilities, LinkFailure> negotiated(LinkCapabilities local, std::uint16_t peerRaw);

    // A bare number; both directions refuse an invalid set.
    std::expected<json::Json, ControlProtocolError> toJson() const;
    // Nothing unless the value is an unsigned 16-bit number that passes the validating checks.
    static std::optional<LinkCapabilities> fromJson(const json::Json& value);
};

inline constexpr LinkCapabilities LinkCapabilities::measuringLink{1};
inline constexpr LinkCapabilities LinkCapabilities::inputV1{2};
inline constexpr LinkCapabilities LinkCapabilities::supportedMask{3};

}  // namespace veltrin

template <>
struct std::hash<veltrin::LinkCapabilities> {
    std::size_t operator()(const veltrin::LinkCapabilities& c) const noexcept {
        return std::hash<std::uint16_t>{}(c.rawValue);
    }
};
