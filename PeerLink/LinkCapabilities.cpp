#include "PeerLink/LinkCapabilities.hpp"

namespace veltrin {

std::expected<LinkCapabilities, ControlProtocolError> LinkCapabilities::validating(std::uint16_t raw) {
    if (raw > supportedMask.rawValue) return std::unexpected(ControlProtocolError::unknownCapabilities(raw));
    if (raw == inputV1.rawValue) return std::unexpected(ControlProtocolError::invalidCapabilitiesCombination());
    return LinkCapabilities(raw);
}

std::expected<LinkCapabilities, LinkFailure> LinkCapabilities::negotiated(LinkCapabilities local,
                                                                         std::uint16_t peerRaw) {
    auto peer = validating(peerRaw);
    if (!peer || !peer->contains(measuringLink) || !local.contains(measuringLink)) {
        return std::unexpected(LinkFailure::unexpectedFrame);
    }
    return local & *peer;
}

std::expected<json::Json, ControlProtocolError> LinkCapabilities::toJson() const {
    auto checked = validating(rawValue);
    if (!checked) return std::unexpected(checked.error());
    return json::Json(rawValue);
}

std::optional<LinkCapabilities> LinkCapabilities::fromJson(const json::Json& value) {
    auto raw = json::readUnsigned<std::uint16_t>(value);
    if (!raw) return std::nullopt;
    auto checked = validating(*raw);
    if (!checked) return std::nullopt;
    return *checked;
}

}  // namespace veltrin
