#pragma once

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Permissions/SatelliteInputPermissionState.hpp"

namespace veltrin {

// The satellite's helper evidence for its readiness reports. Called from any thread.
class SatellitePreparationEvidenceProviding {
public:
    virtual ~SatellitePreparationEvidenceProviding() = default;
    // The evidence held now, without contacting the helper.
    virtual asio::awaitable<SatelliteInputPermissionState> cachedPreparationEvidence() = 0;
    // A fresh check without access requests.
    virtual asio::awaitable<SatelliteInputPermissionState> refreshPreparationEvidence() = 0;
};

}  // namespace veltrin
