#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why a handshake or an authenticated link ended.
enum class LinkFailure : std::uint8_t {
    invalidHello,
    versionMismatch,
    roleConflict,
    samePeerID,
    badNonce,
    noOfferIntersection,
    staleCredential,
    credentialPreparationFailed,
    finishedVerificationFailed,
    unexpectedPeerID,
    commitFailed,
    gateOverflow,
    unexpectedFrame,
    timeout,
    // The peer closed the connection (or it broke) before the deadline.
    closed,
};

// The case name.
std::string_view description(LinkFailure failure);

}  // namespace veltrin
