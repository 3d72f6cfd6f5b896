#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why a stored peer authority refused: it is no longer current, or the credential asked for
// is not the active one (or the handshake's facts do not fit it).
enum class StoredPeerAuthorityError : std::uint8_t {
    staleAuthority,
    credentialNotActive,
};

constexpr std::string_view description(StoredPeerAuthorityError error) {
    switch (error) {
        case StoredPeerAuthorityError::staleAuthority: return "staleAuthority";
        case StoredPeerAuthorityError::credentialNotActive: return "credentialNotActive";
    }
    return "staleAuthority";
}

}  // namespace veltrin
