#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veltrin {

class CameraCaptureSystem;

// Whether the system keeps the local network behind a privacy permission of its own:
// never on Linux, so the local-network status starts with privacy `notApplicable`.
bool liveLocalNetworkProtectionApplies();

// Whether a camera exists: without an identifier, whether any camera is available; with
// one, whether an available camera has exactly that identifier (the cameras as
// CameraPoseSource lists them, asked anew on every call).
using CameraExistsCheck = std::function<bool(const std::optional<std::string>& cameraID)>;
CameraExistsCheck liveCameraExists(std::shared_ptr<const CameraCaptureSystem> cameras);

}  // namespace veltrin
