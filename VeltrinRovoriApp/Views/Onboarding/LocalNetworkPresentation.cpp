#include "VeltrinRovoriApp/Views/Onboarding/LocalNetworkPresentation.hpp"

#include "VeltrinRovoriApp/NetworkConnectionFailureText.hpp"
#include "VeltrinRovoriApp/SystemSettingsOpener.hpp"

namespace veltrin {

namespace {

const char* localNetworkDiscoverySymbol(NetworkDiscoveryStatus::Case kind) {
    switch (kind) {
        case NetworkDiscoveryStatus::Case::found: return "antenna.radiowaves.left.and.right";
        case NetworkDiscoveryStatus::Case::failed: return "exclamationmark.arrow.triangle.2.circlepath";
        case NetworkDiscoveryStatus::Case::searching: return "antenna.radiowaves.left.and.right";
        case NetworkDiscoveryStatus::Case::noPeers: return "magnifyingglass";
    }
    return "antenna.radiowaves.left.and.right";
}

std::string localNetworkConnectivityDetail(const LocalNetworkStatus& status) {
    if (status.lastConnectionFailure) return std::string(networkConnectionFailureText(*status.lastConnectionFailure));
    switch (status.connectivity) {
        case NetworkConnectivityStatus::notTested: return "Se comprobará al seleccionar o emparejar el otro equipo.";
        case NetworkConnectivityStatus::connecting: return "Comprobando la conexión con el otro equipo.";
        case NetworkConnectivityStatus::reachable: return "Los dos equipos pueden comunicarse directamente.";
        case NetworkConnectivityStatus::noRoute: return "La red actual no permite que los dos equipos se comuniquen.";
    }
    return {};
}

}  // namespace

std::string LocalNetworkPresentation::permissionInstruction() {
    return SystemSettingsOpener::instruction(SystemSettingsOpener::Destination::localNetwork);
}

LocalNetworkStatus LocalNetworkPresentation::status(const std::optional<RuntimeSnapshot>& snapshot) {
    return snapshot ? snapshot->network : LocalNetworkStatus::initial();
}

StatusRow LocalNetworkPresentation::accessRow(NetworkPrivacyStatus privacy) {
    const std::string title = "Acceso a la red local";
    switch (privacy) {
        case NetworkPrivacyStatus::notApplicable:
            return {title, "No requerido", "Este sistema no pide un permiso separado para la red local.", "shield",
                    false};
        case NetworkPrivacyStatus::unknown:
            return {title, "Por comprobar", "Veltrin lo comprobará al continuar.", "shield", false};
        case NetworkPrivacyStatus::checking:
            return {title, "Comprobando", "Responde al aviso del sistema si aparece.", "shield.lefthalf.filled", true};
        case NetworkPrivacyStatus::policyDenied:
            return {title, "Revisa el permiso", "Permite que Veltrin use la red local.", "exclamationmark.shield",
                    false};
        case NetworkPrivacyStatus::noObservableRestriction:
            return {title, "Permitido", "El sistema no ha bloqueado la búsqueda en tu red local.", "shield", false};
    }
    return {title, "", std::nullopt, "shield", false};
}

StatusRow LocalNetworkPresentation::discoveryRow(const LocalNetworkStatus& status) {
    const NetworkDiscoveryStatus::Case kind = status.discovery.kind();
    StatusRow row{"Equipos encontrados", "", std::nullopt, localNetworkDiscoverySymbol(kind),
                  status.accessRequested && kind == NetworkDiscoveryStatus::Case::searching};
    if (!status.accessRequested) {
        row.value = "Sin iniciar";
        row.detail = "La búsqueda solo comienza después de pulsar Continuar.";
        return row;
    }
    switch (kind) {
        case NetworkDiscoveryStatus::Case::found: {
            const auto count = std::get<NetworkDiscoveryStatus::Found>(status.discovery.value).peers.size();
            row.value = count == 1 ? std::string("1 equipo encontrado")
                                   : std::to_string(count) + " equipos encontrados";
            row.detail = "Selecciona el equipo que quieres conectar.";
            break;
        }
        case NetworkDiscoveryStatus::Case::failed:
            row.value = "Error";
            // Pairing by address still works without discovery.
            row.detail = "El servicio de descubrimiento (Avahi) no está disponible; usa la dirección manual. " +
                         permissionInstruction();
            break;
        case NetworkDiscoveryStatus::Case::searching:
            row.value = "Buscando";
            row.detail = "Buscando el otro equipo en esta red.";
            break;
        case NetworkDiscoveryStatus::Case::noPeers:
            row.value = "Ningún equipo encontrado";
            row.detail = "Abre Veltrin en el otro equipo y espera unos segundos.";
            break;
    }
    return row;
}

StatusRow LocalNetworkPresentation::connectionRow(const LocalNetworkStatus& status) {
    StatusRow row{"Conexión entre equipos", "", localNetworkConnectivityDetail(status), "network", false};
    switch (status.connectivity) {
        case NetworkConnectivityStatus::notTested:
            // A failed attempt has been tried: its detail says why, and the value must agree.
            row.value = status.lastConnectionFailure ? "Sin conexión" : "No probada";
            if (status.lastConnectionFailure) row.systemImage = "network.slash";
            break;
        case NetworkConnectivityStatus::connecting:
            row.value = "Conectando";
            row.isLoading = true;
            break;
        case NetworkConnectivityStatus::reachable:
            row.value = "Alcanzable";
            row.systemImage = "link";
            break;
        case NetworkConnectivityStatus::noRoute:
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
    return s.privacy == NetworkPrivacyStatus::policyDenied || s.connectivity == NetworkConnectivityStatus::noRoute ||
           s.lastConnectionFailure.has_value() || s.discovery.kind() == NetworkDiscoveryStatus::Case::failed;
}

LocalNetworkPresentation LocalNetworkPresentation::of(const std::optional<RuntimeSnapshot>& snapshot) {
    const LocalNetworkStatus s = status(snapshot);
    LocalNetworkPresentation p;
    p.access = accessRow(s.privacy);
    p.discovery = discoveryRow(s);
    p.connection = connectionRow(s);
    p.showsPermissionBlock = s.privacy == NetworkPrivacyStatus::policyDenied;
    if (s.connectivity == NetworkConnectivityStatus::noRoute) {
        p.noRouteNotice = InlineErrorView{"Comprueba que ambos equipos estén en la misma red y que ninguna VPN los aísle.",
                                          "Los equipos no pueden conectarse"};
    }
    p.needsRetry = networkNeedsRetry(snapshot);
    return p;
}

}  // namespace veltrin
