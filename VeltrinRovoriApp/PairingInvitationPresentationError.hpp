#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// Why the invitation actions could not present the pending invitation.
enum class PairingInvitationPresentationError {
    clipboardWriteFailed,  // the clipboard refused the invitation text
};

std::string_view description(PairingInvitationPresentationError error);
std::optional<std::string> localizedDescription(PairingInvitationPresentationError error);

}  // namespace veltrin
