#pragma once

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Permissions/SatelliteInputPermissionState.hpp"

namespace veltrin {

// The satellite's helper: its registration, its post-event access and its self-test; the
// evidence it keeps, and its connection. Called from any thread.
class SatelliteInputPermissionProviding {
public:
    virtual ~SatelliteInputPermissionProviding() = default;
    virtual asio::awaitable<SatelliteInputPermissionState> checkSatellitePermissions(bool requestAccess) = 0;
    virtual asio::awaitable<void> invalidateEvidence() = 0;
    // Drops the helper connection once input authority has closed; by default nothing.
    virtual asio::awaitable<void> disconnectAfterAuthorityClosed() { co_return; }
};

}  // namespace veltrin
