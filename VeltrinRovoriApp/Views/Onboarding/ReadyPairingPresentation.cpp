#include "VeltrinRovoriApp/Views/Onboarding/ReadyPairingPresentation.hpp"

#include "Toolkit/UnicodeText.hpp"

namespace veltrin {

bool ReadyPairingPresentation::identityIsVerified(const std::optional<DraftPairing>& pairing) {
    if (!pairing) return false;
    switch (pairing->kind()) {
        case DraftPairing::Case::reuseActive: return true;
        case DraftPairing::Case::invitation: return false;
        case DraftPairing::Case::candidate:
            return std::get<DraftPairing::Candidate>(pairing->value).authenticatedAtMs.has_value();
    }
    return false;
}

std::optional<std::string> ReadyPairingPresentation::nonEmpty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string ReadyPairingPresentation::value(const std::optional<DraftPairing>& pairing) {
    if (pairing && pairing->kind() == DraftPairing::Case::reuseActive) return "Emparejamiento actual";
    return identityIsVerified(pairing) ? "Autenticado" : "Pendiente";
}

std::string ReadyPairingPresentation::detail(const std::optional<OnboardingDraft>& draft,
                                             const std::optional<SelectedDnsSdRoute>& liveDnsSdRoute) {
    const bool verified = identityIsVerified(draft ? draft->pairing : std::nullopt);
    std::string text = verified ? "Conexión segura verificada."
                                : "La conexión segura se verificará al enlazar ambos equipos.";
    if (liveDnsSdRoute) return text + " Equipo disponible ahora: " + liveDnsSdRoute->displayName + ".";
    if (const auto host = nonEmpty(draft ? draft->manualHost : std::nullopt)) {
        // Verbatim, an IPv6 literal included: the sentence names what was typed.
        return text + " Dirección manual configurada: " + *host + ":" + std::to_string(draft->port) + ".";
    }
    if (verified) return text + " Esperando al otro equipo; la conexión se completa automáticamente.";
    return text + " Completa el emparejamiento para continuar.";
}

}  // namespace veltrin
