#pragma once

#include "VeltrinRuntime/CameraLifecycle.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"

#include <optional>

namespace veltrin {

// The local camera as the snapshot shows it; `operational`: it delivers frames. A camera
// `failed` because its start failed carries that start's error.
struct CameraStatus {
    CameraLifecycle lifecycle = CameraLifecycle::idle;
    CameraAuthorizationState authorization = CameraAuthorizationState::notDetermined;
    bool operational = false;
    std::optional<CameraStartError> startError;

    static CameraStatus idle() { return {}; }

    bool operator==(const CameraStatus&) const = default;
};

}  // namespace veltrin
