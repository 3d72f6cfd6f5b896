#include "VeltrinRuntime/Configuration/PairingStateDetector.hpp"

#include "VeltrinRuntime/Configuration/DraftValidator.hpp"

namespace veltrin {

bool PairingStateDetector::hasActivePairingState() const {
    if (configRepository->hasConfigArtifact()) return true;
    if (!draftRepository->hasDraftArtifact()) return false;
    const auto draft = draftRepository->load();
    // A draft that cannot be read may hold a pairing.
    if (!draft) return true;
    if (!*draft) return false;
    const auto credentialExists = [this](const CredentialID& id) {
        const auto key = credentialRepository->load(id);
        return key && key->has_value();
    };
    if (!DraftValidator{}.isValid(**draft, std::nullopt, credentialExists)) return true;
    return (*draft)->pairing.has_value();
}

}  // namespace veltrin
