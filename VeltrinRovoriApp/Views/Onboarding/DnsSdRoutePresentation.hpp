#pragma once

#include <optional>
#include <string>

#include "PeerLink/DiscoveredPeer.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/SelectedDnsSdRoute.hpp"

namespace veltrin {

// Which discovered computer is the one the runtime uses, and what its row says.
struct DnsSdRoutePresentation {
    // By endpoint only: display names and hinted identities play no part, so two services
    // with one name are told apart.
    static bool isSelected(const DiscoveredPeer& peer, const std::optional<SelectedDnsSdRoute>& route);
    static std::string detail(const DiscoveredPeer& peer, const std::optional<SelectedDnsSdRoute>& route,
                              const std::optional<OnboardingDraft>& draft);
};

}  // namespace veltrin
