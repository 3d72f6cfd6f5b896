#pragma once

#include <optional>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/LegacyConfigMigration.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/Pairing/PairingRecoveryOutcome.hpp"
#include "VeltrinRuntime/RuntimeMode.hpp"

namespace veltrin {

// The runtime's first state, as start-up preparation found it.
struct RuntimeBootstrapResult {
    RuntimeMode mode;
    PeerID localPeerID;
    std::optional<ActiveConfig> activeConfig;
    std::optional<OnboardingDraft> draft;
    LegacyConfigMigration::Outcome migrationOutcome;
    PairingRecoveryOutcome pairingRecoveryOutcome;

    bool operator==(const RuntimeBootstrapResult&) const = default;
};

}  // namespace veltrin
