#pragma once

#include <span>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/PairingDocumentURL.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"

namespace veltrin {

// A launch that hands its documents to the running instance ends at once, before that
// instance has read them: it checks them itself, so that a refused one shows in the terminal.
struct LaunchDocumentCheck {
    // One line per document that cannot be an invitation to import (unreadable, not an
    // invitation, expired), naming the file; none when every document looks importable.
    static std::vector<std::string> refusals(std::span<const PairingDocumentURL> documents,
                                             const PairingInvitationCodec& codec);
};

}  // namespace veltrin
