#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why an onboarding draft cannot become the active configuration. No text of its own: the
// application shows its generic failure text.
enum class CommitError : std::uint8_t {
    invalidDraft,             // selected peer missing or not the pairing's peer, or the validator refused the draft
    incompleteConfiguration,  // no role, camera or calibration, or the calibration must be measured again
    pairingNotReady,          // no pairing, an invitation, or a candidate not authenticated or not consumed
    reuseActiveMismatch,      // reusing a pairing the stored configuration does not hold, or its key is gone
    credentialMissing,        // a candidate whose key is not stored with 32 bytes
};

// The case name.
std::string_view description(CommitError error);

}  // namespace veltrin
