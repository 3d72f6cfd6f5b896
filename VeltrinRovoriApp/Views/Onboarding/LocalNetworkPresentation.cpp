#include "VeltrinRovoriApp/Views/Onboarding/LocalNetworkPresentation.hpp"

namespace veltrin {

namespace {

using Privacy = NetworkPrivacyStatus;
using Discovery = NetworkDiscoveryStatus::Case;
using Connectivity = NetworkConnectivityStatus;

const char* discoverySymbol(Discovery kind) {
    switch (kind) {
        case Discovery::found: return "antenna.radiowaves.left.and.right";
        case Discovery::failed: return "exclamationmark.arrow.triangle.2.circlepath";
        case Discovery::searching: return "antenna.radiowaves.left.and.right";
        case Discovery::noPeers: return "magnifyingglass";
    }
    return "antenna.radiowaves.left.and.right";
}

std::string connectivityDetail(const LocalNetworkStatus& status) {
    if (status.lastConnectionFailure) {
        switch (status.lastConnectionFailure->kind()) {
            case NetworkConnectionFailure::Case::timedOut:
                return "El otro equipo no respondió. Comprueba que Veltrin siga abierto allí.";
            case NetworkConnectionFailure::Case::refused:
                return "El otro equipo aún no está listo. Déjalo abierto y vuelve a intentarlo.";
            case NetworkConnectionFailure::Case::other:
                return "No se pudo conectar. Revisa la red y vuelve a intentarlo.";
        }
    }
    switch (status.connectivity) {
        case Connectivity::notTested: return "Se comprobará al seleccionar o emparejar el otro equipo.";
        case Connectivity::connecting: return "Comprobando la conexión con el otro equipo.";
        case Connectivity::reachable: return "Los dos equipos pueden comunicarse directamente.";
        case Connectivity::noRoute: return "La red actual no permite que los dos equipos se comuniquen.";
    }
    return {};
}

}  // namespace

LocalNetworkStatus LocalNetworkPresentation::status(const std::optional<RuntimeSnapshot>& snapshot) {
    return snapshot ? snapshot->network : LocalNetworkStatus::initial();
}

StatusRow LocalNetworkPresentation::accessRow(NetworkPrivacyStatus privacy) {
    const std::string title = "Acceso a la red local";
    switch (privacy) {
        case Privacy::notApplicable:
            return {title, "No requerido", "Este sistema no pide un permiso separado para la red local.", "shield",
                    false};
        case Privacy::unknown:
            return {title, "Por comprobar", "Veltrin lo comprobará al continuar.", "shield", false};
        case Privacy::checking:
            return {title, "Comprobando", "Responde al aviso del sistema si aparece.", "shield.lefthalf.filled", true};
        case Privacy::policyDenied:
            return {title, "Revisa el permiso", "Permite que Veltrin use la red local.", "exclamationmark.shield",
                    false};
        case Privacy::noObservableRestriction:
            return {title, "Permitido", "El sistema no ha bloqueado la búsqueda en tu red local.", "shield", false};
    }
    return {title, "", std::nullopt, "shield", false};
}

StatusRow LocalNetworkPresentation::discoveryRow(const LocalNetworkStatus& status) {
    const Discovery kind = status.discovery.kind();
    StatusRow row{"Equipos encontrados", "", std::nullopt, discoverySymbol(kind),
                  status.accessRequested && kind == Discovery::searching};
    if (!status.accessRequested) {
        row.value = "Sin iniciar";
        row.detail = "La búsqueda solo comienza después de pulsar Continuar.";
        return row;
    }
    switch (kind) {
        case Discovery::found: {
            const auto count = std::get<NetworkDiscoveryStatus::Found>(status.discovery.value).peers.size();
            row.value = count == 1 ? std::string("1 equipo encontrado")
                                   : std::to_string(count) + " equipos encontrados";
            row.detail = "Selecciona el equipo que quieres conectar.";
            break;
        }
        case Discovery::failed:
            row.value = "Error";
            row.detail = "No se pudo buscar el otro equipo. Revisa la red y vuelve a intentarlo.";
            break;
        case Discovery::searching:
            row.value = "Buscando";
            row.detail = "Buscando el otro equipo en esta red.";
            break;
        case Discovery::noPeers:
            row.value = "Ningún equipo encontrado";
            row.detail = "Abre Veltrin en el otro equipo y espera unos segundos.";
            break;
    }
    return row;
}

StatusRow LocalNetworkPresentation::connectionRow(const LocalNetworkStatus& status) {
    StatusRow row{"Conexión entre equipos", "", connectivityDetail(status), "network", false};
    switch (status.connectivity) {
        case Connectivity::notTested: row.value = "No probada"; break;
        case Connectivity::connecting:
            row.value = "Conectando";
            row.isLoading = true;
            break;
        case Connectivity::reachable:
            row.value = "Alcanzable";
            row.systemImage = "link";
            break;
        case Connectivity::noRoute:
            row.value = "Sin ruta";
            row.systemImage = "network.slash";
            break;
    }
    return row;
}

bool LocalNetworkPresentation::networkNeedsRetry(const std::optional<RuntimeSnapshot>& snapshot) {
    if (!snapshot) return false;
    if (snapshot->lastError && snapshot->lastError->kind() == RuntimeError::Case::listenerFailed) return true;
    const LocalNetworkStatus& s = snapshot->network;
    return s.privacy == Privacy::policyDenied || s.connectivity == Connectivity::noRoute ||
           s.lastConnectionFailure.has_value() || s.discovery.kind() == Discovery::failed;
}

LocalNetworkPresentation LocalNetworkPresentation::of(const std::optional<RuntimeSnapshot>& snapshot) {
    const LocalNetworkStatus s = status(snapshot);
    LocalNetworkPresentation p;
    p.access = accessRow(s.privacy);
    p.discovery = discoveryRow(s);
    p.connection = connectionRow(s);
    p.showsPermissionBlock = s.privacy == Privacy::policyDenied;
    if (s.connectivity == Connectivity::noRoute) {
        p.noRouteNotice = InlineErrorView{"Comprueba que ambos equipos estén en la misma red y que ninguna VPN los aísle.",
                                          "Los equipos no pueden conectarse"};
    }
    p.needsRetry = networkNeedsRetry(snapshot);
    return p;
}

}  // namespace veltrin
