#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PeerLink/PeerID.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

namespace veltrin {

// What forgetting the local pairing did: the installation identity afterwards (absent when it
// could not be validated), the fresh draft now stored, whether the committed configuration was
// removed, and one warning text for each clean-up step that failed, in order.
struct ForgetLocalPairingResult {
    std::optional<PeerID> localPeerID;
    OnboardingDraft cleanDraft;
    bool activeRemoved = false;
    std::vector<std::string> cleanupWarnings;
    bool operator==(const ForgetLocalPairingResult&) const = default;
};

}  // namespace veltrin
