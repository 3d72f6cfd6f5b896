#include "VeltrinRuntime/RuntimeError.hpp"

namespace veltrin {

std::string_view RuntimeError::description() const {
    switch (kind()) {
        case Case::journalFailed: return "journalFailed";
        case Case::listenerFailed: return "listenerFailed";
        case Case::calibrationFailed: return "calibrationFailed";
        case Case::configurationFailed: return "configurationFailed";
        case Case::cameraUnavailable: return "cameraUnavailable";
        case Case::localCleanupIncomplete: return "localCleanupIncomplete";
        case Case::noMarkableDecision: return "noMarkableDecision";
        case Case::pairingDiscarded: return "pairingDiscarded";
        case Case::peerVersionMismatch: return "peerVersionMismatch";
        case Case::possiblePeerVersionMismatch: return "possiblePeerVersionMismatch";
    }
    return "journalFailed";
}

}  // namespace veltrin
