#include "PeerLink/LinkFailure.hpp"

namespace veltrin {

std::string_view description(LinkFailure failure) {
    switch (failure) {
        case LinkFailure::invalidHello: return "invalidHello";
        case LinkFailure::versionMismatch: return "versionMismatch";
        case LinkFailure::roleConflict: return "roleConflict";
        case LinkFailure::samePeerID: return "samePeerID";
        case LinkFailure::badNonce: return "badNonce";
        case LinkFailure::noOfferIntersection: return "noOfferIntersection";
        case LinkFailure::staleCredential: return "staleCredential";
        case LinkFailure::credentialPreparationFailed: return "credentialPreparationFailed";
        case LinkFailure::finishedVerificationFailed: return "finishedVerificationFailed";
        case LinkFailure::unexpectedPeerID: return "unexpectedPeerID";
        case LinkFailure::commitFailed: return "commitFailed";
        case LinkFailure::gateOverflow: return "gateOverflow";
        case LinkFailure::unexpectedFrame: return "unexpectedFrame";
        case LinkFailure::timeout: return "timeout";
        case LinkFailure::closed: return "closed";
    }
    return "unexpectedFrame";
}

}  // namespace veltrin
