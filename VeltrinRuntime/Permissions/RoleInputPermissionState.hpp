#pragma once

#include <variant>

#include "VeltrinRuntime/Permissions/HostInputPermissionState.hpp"
#include "VeltrinRuntime/Permissions/SatelliteInputPermissionState.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// The local role's input permissions: the host's or the satellite's.
struct RoleInputPermissionState {
    std::variant<HostInputPermissionState, SatelliteInputPermissionState> value;

    static RoleInputPermissionState host(HostInputPermissionState state) { return {state}; }
    static RoleInputPermissionState satellite(SatelliteInputPermissionState state) { return {state}; }

    static RoleInputPermissionState pending(RuntimeRole role) {
        return role == RuntimeRole::host ? host(HostInputPermissionState::pending())
                                         : satellite(SatelliteInputPermissionState::pending());
    }
    static RoleInputPermissionState checking(RuntimeRole role) {
        return role == RuntimeRole::host ? host(HostInputPermissionState::checking())
                                         : satellite(SatelliteInputPermissionState::checking());
    }

    const HostInputPermissionState* hostState() const { return std::get_if<HostInputPermissionState>(&value); }
    const SatelliteInputPermissionState* satelliteState() const {
        return std::get_if<SatelliteInputPermissionState>(&value);
    }

    bool operator==(const RoleInputPermissionState&) const = default;
};

}  // namespace veltrin
