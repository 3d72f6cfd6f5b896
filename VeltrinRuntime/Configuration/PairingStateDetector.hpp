#pragma once

#include <memory>

#include "VeltrinRuntime/Configuration/ConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/DraftRepository.hpp"

namespace veltrin {

// Whether this computer holds any pairing state: a configuration file, an unreadable or invalid
// draft, or a valid draft with a pairing. Only reads; takes no lock; never fails.
struct PairingStateDetector {
    std::shared_ptr<const ConfigRepository> configRepository;
    std::shared_ptr<const DraftRepository> draftRepository;
    std::shared_ptr<CredentialRepository> credentialRepository;

    bool hasActivePairingState() const;
};

}  // namespace veltrin
