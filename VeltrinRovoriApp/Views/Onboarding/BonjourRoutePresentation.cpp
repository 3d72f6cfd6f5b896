#include "VeltrinRovoriApp/Views/Onboarding/BonjourRoutePresentation.hpp"

namespace veltrin {

bool BonjourRoutePresentation::isSelected(const DiscoveredPeer& peer,
                                          const std::optional<SelectedBonjourRoute>& route) {
    return route && route->endpoint == peer.endpoint;
}

std::string BonjourRoutePresentation::detail(const DiscoveredPeer& peer,
                                             const std::optional<SelectedBonjourRoute>& route,
                                             const std::optional<OnboardingDraft>& draft) {
    if (!isSelected(peer, route)) return "Encontrado en la red local. La conexión segura verificará su identidad.";
    if (!draft || !draft->pairing) return "Equipo seleccionado. Importa también la invitación para conectarlo.";
    return "Equipo seleccionado. Veltrin verificará la conexión antes de continuar.";
}

}  // namespace veltrin
