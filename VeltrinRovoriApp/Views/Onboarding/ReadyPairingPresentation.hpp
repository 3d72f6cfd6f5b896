#pragma once

#include <optional>
#include <string>

#include "VeltrinRuntime/Configuration/DraftPairing.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/SelectedDnsSdRoute.hpp"

namespace veltrin {

// The ready step's pairing line: how far pairing got, and one sentence on the route to the
// other computer. Route names and manual hosts are shown as given.
struct ReadyPairingPresentation {
    static std::string value(const std::optional<DraftPairing>& pairing);
    // A base on whether the pair's identity is verified, then the first tail that applies:
    // the live route, the manual host with its port, waiting, or what is still missing.
    static std::string detail(const std::optional<OnboardingDraft>& draft,
                              const std::optional<SelectedDnsSdRoute>& liveDnsSdRoute);

private:
    static bool identityIsVerified(const std::optional<DraftPairing>& pairing);
    // The text trimmed of white space and newlines at both ends; nothing when none is left.
    static std::optional<std::string> nonEmpty(const std::optional<std::string>& text);
};

}  // namespace veltrin
