// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::refreshActiveConfiguration(std::uint64_t) {}

std::optional<OnboardingDraft> RovoriRuntime::mergeHandshakePairingRefresh(const OnboardingDraft&,
                                                                           const OnboardingDraft&,
                                                                           const OnboardingDraft&) const {
    return std::nullopt;
}

bool RovoriRuntime::adoptDiscoveredEndpointIfAuthorized(const LocalNetworkObservation&) { return false; }

OnboardingDraft RovoriRuntime::currentDraft() const {
    if (const OnboardingDraft* draft = mode_.onboardingDraft()) return *draft;
    return activeConfig ? OnboardingDraft::reconfiguring(*activeConfig) : OnboardingDraft::fresh();
}

void RovoriRuntime::applyDraftConfiguration(const OnboardingDraft&) {}

void RovoriRuntime::applyActiveConfiguration(const ActiveConfig&) {}

}  // namespace veltrin
