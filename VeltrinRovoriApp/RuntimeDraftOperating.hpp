#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "PeerLink/DiscoveredPeer.hpp"
#include "Toolkit/Bytes.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// The runtime's onboarding draft edits and pairing-invitation operations as the action
// adapters reach them, each with the runtime's signature: the edits take the draft the
// person acted on as `expected` and give back the draft as stored; every failure is the
// runtime's own error. Called on the main executor.
class RuntimeDraftOperating {
public:
    using DraftResult = std::expected<OnboardingDraft, ConfigurationError>;
    using ImportResult = std::expected<void, ConfigurationError>;

    virtual ~RuntimeDraftOperating() = default;

    virtual asio::awaitable<DraftResult> setRole(RuntimeRole role, OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> changePeer(OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint endpoint, std::string displayName,
                                                                  OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> useManualAddress(std::string host, std::uint16_t port,
                                                          OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> selectCamera(std::string id, OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft expected) = 0;
    // The document bytes of an invitation file.
    virtual asio::awaitable<ImportResult> importPairingInvitation(Bytes data) = 0;
    // The pasted "VT2-…" text.
    virtual asio::awaitable<ImportResult> importManualPairingInvitation(std::string text) = 0;
};

}  // namespace veltrin
