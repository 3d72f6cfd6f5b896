#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// The outcome of pinning a handshake's authenticated peer into the active configuration.
enum class StoredPeerPinResult : std::uint8_t {
    pinned,         // no peer was expected; this one was written as the expected peer
    alreadyPinned,  // exactly this peer was already expected; nothing written
    peerMismatch,   // another peer is expected; nothing written
    unavailable,    // stale authority, or no usable configuration or key; nothing written
};

constexpr std::string_view description(StoredPeerPinResult result) {
    switch (result) {
        case StoredPeerPinResult::pinned: return "pinned";
        case StoredPeerPinResult::alreadyPinned: return "alreadyPinned";
        case StoredPeerPinResult::peerMismatch: return "peerMismatch";
        case StoredPeerPinResult::unavailable: return "unavailable";
    }
    return "unavailable";
}

}  // namespace veltrin
