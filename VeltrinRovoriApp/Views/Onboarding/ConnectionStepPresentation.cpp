#include "VeltrinRovoriApp/Views/Onboarding/ConnectionStepPresentation.hpp"

#include "VeltrinRovoriApp/Views/Onboarding/LocalNetworkPresentation.hpp"

namespace veltrin {

ManualRouteFields ManualRouteFields::of(const std::optional<OnboardingDraft>& draft) {
    if (!draft) return {"", std::to_string(veltrinDefaultPort), false};
    return {draft->manualHost.value_or(std::string()), std::to_string(draft->port), draft->manualHost.has_value()};
}

ConnectionDraftWatch ConnectionDraftWatch::of(const std::optional<OnboardingDraft>& draft) {
    if (!draft) return {};
    return {draft->draftID,     draft->role,       draft->selectedPeerID, draft->selectedEndpointDescription,
            draft->manualHost,  draft->port,       draft->pairing};
}

ConnectionDraftWatch::Effects ConnectionDraftWatch::changes(const ConnectionDraftWatch& before,
                                                            const ConnectionDraftWatch& after) {
    Effects effects;
    if (before.draftID != after.draftID || before.role != after.role ||
        before.selectedPeerID != after.selectedPeerID ||
        before.selectedEndpointDescription != after.selectedEndpointDescription) {
        effects.clearsInvitation = true;
        effects.synchronizesManualRoute = true;
    }
    if (before.pairing != after.pairing) effects.clearsInvitation = true;
    if (before.manualHost != after.manualHost || before.port != after.port) effects.synchronizesManualRoute = true;
    return effects;
}

ImportedFileOutcome ImportedFileOutcome::of(const PairingDocumentPickerResult& result) {
    if (!result) return {result.error(), std::nullopt};
    if (result->empty()) return {"No se seleccionó ningún archivo.", std::nullopt};
    return {std::nullopt, result->front()};
}

ConnectionRoleSlot ConnectionStepPresentation::roleSlot(const std::optional<RuntimeSnapshot>& snapshot,
                                                        const std::optional<OnboardingDraft>& draft) {
    if (!LocalNetworkPresentation::status(snapshot).accessRequested) return ConnectionRoleSlot::beforeRequest;
    if (draft && draft->role == RuntimeRole::host) return ConnectionRoleSlot::hostPairing;
    if (draft && draft->role == RuntimeRole::satellite) return ConnectionRoleSlot::satellitePairing;
    return ConnectionRoleSlot::missingRole;
}

bool ConnectionStepPresentation::canImportInvitation(std::string_view invitationText, bool isBusy) {
    return !isBusy && !invitationText.empty();
}

std::optional<std::string> ConnectionStepPresentation::morePeersText(std::size_t foundCount) {
    if (foundCount <= shownPeerRows) return std::nullopt;
    const std::size_t more = foundCount - shownPeerRows;
    return "Y " + std::to_string(more) + (more == 1 ? " equipo más" : " equipos más");
}

std::optional<std::string> ConnectionStepPresentation::hostAddressText(const std::vector<std::string>& addresses,
                                                                        std::uint16_t port) {
    if (addresses.empty()) return std::nullopt;
    std::string text = "Si el otro equipo no encuentra este, abre en él «Usar dirección manual» y escribe ";
    if (addresses.size() == 1) {
        text += "la dirección " + addresses.front();
    } else {
        text += "una de estas direcciones, ";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (i > 0) text += i + 1 == addresses.size() ? " o " : ", ";
            text += addresses[i];
        }
        text += ",";
    }
    return text + " y el puerto " + std::to_string(port) + ".";
}

bool ConnectionStepPresentation::canConnectManualAddress(std::string_view host, bool isBusy) {
    if (isBusy) return false;
    return host.find_first_not_of(" \t") != std::string_view::npos;
}

}  // namespace veltrin
