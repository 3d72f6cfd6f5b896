#include "VeltrinRovoriApp/Views/Onboarding/DnsSdRoutePresentation.hpp"

namespace veltrin {

bool DnsSdRoutePresentation::isSelected(const DiscoveredPeer& peer,
                                          const std::optional<SelectedDnsSdRoute>& route) {
    return route && route->endpoint == peer.endpoint;
}

std::string DnsSdRoutePresentation::detail(const DiscoveredPeer& peer,
                                             const std::optional<SelectedDnsSdRoute>& route,
                                             const std::optional<OnboardingDraft>& draft) {
    if (!isSelected(peer, route)) return "Encontrado en la red local. La conexión segura verificará su identidad.";
    if (!draft || !draft->pairing) return "Equipo seleccionado. Importa también la invitación para conectarlo.";
    return "Equipo seleccionado. Veltrin verificará la conexión antes de continuar.";
}

}  // namespace veltrin
