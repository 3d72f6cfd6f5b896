#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"

namespace veltrin {

// Linux has no camera permission prompt: access is the permission to open the video
// device nodes for reading and writing (group membership or a seat ACL), judged without
// opening them (an open wakes a USB camera, which then never autosuspends): the node's
// mode and ACL against the process's effective credentials (faccessat with AT_EACCESS).
// - authorized when one of them may be opened, or when there is no node at all (nothing
//   is denied; starting a camera then fails with "Cámara no encontrada");
// - denied when a node refuses with EACCES or EPERM and none may be opened;
// - authorized when the checks fail otherwise (a node gone): that is no permission
//   matter, and starting the camera reports the actual error.
// It is never notDetermined or restricted. Requesting access asks nobody and answers
// whether the state is authorized.
//
// `accessResults` holds one entry per node: 0 when it may be opened, else the errno.
CameraAuthorizationState cameraAuthorizationFromAccessResults(std::span<const int> accessResults);

// The state for these device nodes, checked without opening them.
CameraAuthorizationState cameraAuthorizationOfNodes(std::span<const std::string> devnodes);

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
