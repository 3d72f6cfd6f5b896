#pragma once

#include "VeltrinRuntime/CameraLifecycle.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"

namespace veltrin {

// The local camera as the snapshot shows it; `operational`: it delivers frames.
struct CameraStatus {
    CameraLifecycle lifecycle = CameraLifecycle::idle;
    CameraAuthorizationState authorization = CameraAuthorizationState::notDetermined;
    bool operational = false;

    static CameraStatus idle() { return {}; }

    bool operator==(const CameraStatus&) const = default;
};

}  // namespace veltrin
