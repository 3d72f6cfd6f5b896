#pragma once

#include "VeltrinRuntime/Permissions/SatelliteInputPermissionProviding.hpp"

namespace veltrin {

// Stands in where the helper is not wired: its registration is an error (helper unavailable),
// the rest pending; there is no evidence to invalidate.
class UnavailableSatelliteInputPermissionProvider final : public SatelliteInputPermissionProviding {
public:
    asio::awaitable<SatelliteInputPermissionState> checkSatellitePermissions(bool) override {
        co_return SatelliteInputPermissionState{InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable),
                                                InputCapabilityStatus::pending(), InputCapabilityStatus::pending(),
                                                std::nullopt};
    }
    asio::awaitable<void> invalidateEvidence() override { co_return; }
};

}  // namespace veltrin
