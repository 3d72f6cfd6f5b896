#pragma once

#include <optional>
#include <string>

#include "PeerLink/DiscoveredPeer.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/SelectedBonjourRoute.hpp"

namespace veltrin {

// Which discovered computer is the one the runtime uses, and what its row says.
struct BonjourRoutePresentation {
    // By endpoint only: display names and hinted identities play no part, so two services
    // with one name are told apart.
    static bool isSelected(const DiscoveredPeer& peer, const std::optional<SelectedBonjourRoute>& route);
    static std::string detail(const DiscoveredPeer& peer, const std::optional<SelectedBonjourRoute>& route,
                              const std::optional<OnboardingDraft>& draft);
};

}  // namespace veltrin
