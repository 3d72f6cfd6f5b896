#include "PeerLink/PeerRole.hpp"

namespace veltrin {

std::optional<PeerRole> peerRoleFromRawValue(std::string_view text) {
    if (text == "host") return PeerRole::host;
    if (text == "satellite") return PeerRole::satellite;
    return std::nullopt;
}

std::string_view rawValue(PeerRole role) {
    switch (role) {
        case PeerRole::host: return "host";
        case PeerRole::satellite: return "satellite";
    }
    return "host";
}

json::Json peerRoleToJson(PeerRole role) { return json::Json(std::string(rawValue(role))); }

std::optional<PeerRole> peerRoleFromJson(const json::Json& value) {
    auto text = json::readString(value);
    if (!text) return std::nullopt;
    return peerRoleFromRawValue(*text);
}

}  // namespace veltrin
