#include "PeerLink/CredentialOffer.hpp"

#include <algorithm>
#include <string_view>

#include "PeerLink/LinkLabels.hpp"
#include "Toolkit/Crypto.hpp"

namespace veltrin {

Bytes CredentialOffer::credentialTag(ByteView psk) {
    auto code = crypto::hmacSha256(psk, linklabels::bytes(linklabels::tagInfo));
    return Bytes(code.begin(), code.begin() + tagSize);
}

std::array<std::uint8_t, CredentialOffer::tagSize> CredentialOffer::normalized(ByteView tag) {
    std::array<std::uint8_t, tagSize> out{};
    std::copy_n(tag.begin(), std::min(tag.size(), tagSize), out.begin());
    return out;
}

std::array<std::uint8_t, CredentialOffer::encodedSize> CredentialOffer::canonicalBytes() const {
    std::array<std::uint8_t, encodedSize> out{};
    if (const auto* stored = std::get_if<Stored>(&value)) {
        out[0] = storedKind;
        auto tag = normalized(stored->credentialTag);
        std::copy(tag.begin(), tag.end(), out.begin() + 1);
    } else {
        const auto& invitation = std::get<Bootstrap>(value).invitationID;
        out[0] = bootstrapKind;
        std::copy(invitation.begin(), invitation.end(), out.begin() + 1);
    }
    return out;
}

}  // namespace veltrin

std::size_t std::hash<veltrin::CredentialOffer>::operator()(const veltrin::CredentialOffer& offer) const noexcept {
    if (const auto* stored = std::get_if<veltrin::CredentialOffer::Stored>(&offer.value)) {
        std::string_view tag(reinterpret_cast<const char*>(stored->credentialTag.data()), stored->credentialTag.size());
        return std::hash<std::string_view>{}(tag);
    }
    const auto& id = std::get<veltrin::CredentialOffer::Bootstrap>(offer.value).invitationID;
    std::string_view bytes(reinterpret_cast<const char*>(id.data()), id.size());
    return std::hash<std::string_view>{}(bytes) ^ 0x9e3779b97f4a7c15ull;
}
