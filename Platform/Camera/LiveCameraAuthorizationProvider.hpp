#pragma once

#include <mutex>
#include <optional>
#include <span>

#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"

namespace veltrin {

// Linux has no camera permission prompt: access is the permission to open the video
// device nodes (group membership or a seat ACL). The state is read by opening every
// video4linux node:
// - authorized when one of them opens, or when there is no node at all (nothing is
//   denied; starting a camera then fails with "Cámara no encontrada");
// - denied when a node refuses with EACCES or EPERM and none opens;
// - authorized when the nodes fail otherwise (busy, gone): that is no permission matter,
//   and starting the camera reports the actual error.
// It is never notDetermined or restricted. Requesting access asks nobody and answers
// whether the state is authorized.
//
// `openResults` holds one entry per node: 0 when it opened, else the errno.
CameraAuthorizationState cameraAuthorizationFromOpenResults(std::span<const int> openResults);

// The readings are kept for a second: the camera checks its permission on every frame.
class LiveCameraAuthorizationProvider final : public CameraAuthorizationProviding {
public:
    CameraAuthorizationState authorizationState() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;

private:
    mutable std::mutex mutex_;
    mutable std::optional<double> readAtMs_;
    mutable CameraAuthorizationState state_ = CameraAuthorizationState::notDetermined;
};

}  // namespace veltrin
