#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PeerLink/DiscoveredPeer.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"
#include "VeltrinRuntime/SelectedDnsSdRoute.hpp"

namespace veltrin::test_support {

// A peer found at 10.0.0.<host>, named as given.
inline DiscoveredPeer discoveredPeer(std::string name, int host) {
    ServiceEndpoint endpoint;
    endpoint.name = name;
    endpoint.type = "_veltrin-rovori._tcp";
    endpoint.domain = "local.";
    endpoint.interfaceIndex = 2;
    endpoint.hostName = "host-" + std::to_string(host) + ".local.";
    endpoint.address = "10.0.0." + std::to_string(host);
    endpoint.port = 48620;
    return {std::move(name), std::move(endpoint), std::nullopt};
}

inline SelectedDnsSdRoute routeTo(const DiscoveredPeer& peer) { return {peer.endpoint, peer.displayName}; }

// An onboarding snapshot whose network has the given discovery, access requested or not.
inline RuntimeSnapshot networkSnapshot(bool accessRequested,
                                       NetworkDiscoveryStatus discovery = NetworkDiscoveryStatus::searching()) {
    RuntimeSnapshot s;
    s.lifecycle = RuntimeLifecycle::onboarding;
    s.network.accessRequested = accessRequested;
    s.network.discovery = std::move(discovery);
    return s;
}

inline OnboardingDraft draftWithRole(std::optional<RuntimeRole> role) {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.role = role;
    return d;
}

inline DraftPairing invitationPairing() { return DraftPairing::invitation(UuidBytes{1}, PeerID::random()); }
inline DraftPairing reusedPairing() { return DraftPairing::reuseActive(PeerID::random(), CredentialID::random()); }
inline DraftPairing candidatePairing(std::optional<std::int64_t> authenticatedAtMs) {
    return DraftPairing::candidate(UuidBytes{2}, CredentialID::random(), PeerID::random(), Bytes(32, 0x42),
                                   authenticatedAtMs);
}

}  // namespace veltrin::test_support
