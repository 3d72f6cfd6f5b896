#include "VeltrinRuntime/Configuration/DraftValidator.hpp"

#include <variant>

namespace veltrin {

namespace {

constexpr std::size_t transcriptHashLength = 32;

}  // namespace

bool DraftValidator::isValid(const OnboardingDraft& draft, const std::optional<ActiveConfig>& active,
                             const CredentialExists& credentialExists) const {
    if (draft.schemaVersion != OnboardingDraft::currentSchemaVersion) return false;
    if (draft.port == 0) return false;
    if (draft.calibration && !draft.cameraID) return false;
    if (!draft.pairing) return true;

    const auto& pairing = draft.pairing->value;
    if (const auto* invitation = std::get_if<DraftPairing::Invitation>(&pairing)) {
        return !draft.selectedPeerID || *draft.selectedPeerID == invitation->hostPeerID;
    }
    if (const auto* candidate = std::get_if<DraftPairing::Candidate>(&pairing)) {
        if (draft.selectedPeerID != candidate->peerID) return false;
        if (candidate->transcriptHash.size() != transcriptHashLength) return false;
        return credentialExists(candidate->credentialID);
    }
    const auto& reuse = std::get<DraftPairing::ReuseActive>(pairing);
    if (!active) return false;
    if (draft.selectedPeerID != reuse.peerID) return false;
    if (active->expectedPeerID != reuse.peerID) return false;
    if (active->credentialID != reuse.credentialID) return false;
    return credentialExists(reuse.credentialID);
}

}  // namespace veltrin
