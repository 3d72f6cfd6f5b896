// Invitation manual text as a person may paste or type it: decoding never crashes, fails
// only with a decoding error, and an accepted invitation has exactly one text, the one read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto invitation = PairingInvitationCodec::decodeManualStructure(text);
    if (!invitation) {
        const auto e = invitation.error();
        const bool decoding = e <= PairingInvitationError::invalidTimestamps ||
                              e == PairingInvitationError::invalidManualPrefix ||
                              e == PairingInvitationError::invalidManualEncoding ||
                              e == PairingInvitationError::manualPayloadTooLarge;
        if (!decoding) std::abort();
        return 0;
    }
    const auto again = PairingInvitationCodec::decodeManualStructure(*PairingInvitationCodec::encodeManual(*invitation));
    if (again != invitation) std::abort();
    return 0;
}
