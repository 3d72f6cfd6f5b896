#pragma once

#include <optional>
#include <string>

#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"
#include "VeltrinRuntime/RuntimeError.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// What the connection step's local-network panel shows for one network status: three rows,
// the permission block, the no-route notice and whether the retry button is offered.
struct LocalNetworkPresentation {
    // The instruction of the permission block: the settings opener's for the local network,
    // since there is no pane to open.
    static std::string permissionInstruction();
    static constexpr const char* retryTitle = "Reintentar comprobación";
    static constexpr const char* retryHint = "Vuelve a buscar el otro equipo después de cambiar los ajustes de red.";

    StatusRow access;
    StatusRow discovery;
    StatusRow connection;
    bool showsPermissionBlock = false;
    std::optional<InlineErrorView> noRouteNotice;
    bool needsRetry = false;

    // The snapshot's network, or the initial status without a snapshot.
    static LocalNetworkStatus status(const std::optional<RuntimeSnapshot>& snapshot);
    static LocalNetworkPresentation of(const std::optional<RuntimeSnapshot>& snapshot);

    static StatusRow accessRow(NetworkPrivacyStatus privacy);
    static StatusRow discoveryRow(const LocalNetworkStatus& status);
    static StatusRow connectionRow(const LocalNetworkStatus& status);
    // Without a snapshot never; else a listener failure (whatever its text), a denied
    // privacy, no route, a recorded connection failure or a failed discovery.
    static bool networkNeedsRetry(const std::optional<RuntimeSnapshot>& snapshot);
};

}  // namespace veltrin
