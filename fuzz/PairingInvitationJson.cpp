// Invitation JSON as another machine, a file or the clipboard may give it: decoding never
// crashes, fails only with a decoding error, and an accepted invitation encodes to JSON that
// decodes to the same invitation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto invitation = PairingInvitationCodec::decodeStructure(text);
    if (!invitation) {
        if (invitation.error() > PairingInvitationError::invalidTimestamps) std::abort();
        return 0;
    }
    const auto json = PairingInvitationCodec::encode(*invitation);
    if (!json || PairingInvitationCodec::decodeStructure(*json) != invitation) std::abort();
    return 0;
}
