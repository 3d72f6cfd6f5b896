#include "VeltrinRuntime/LiveRuntimeProbes.hpp"

#include <algorithm>
#include <utility>

#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

namespace veltrin {

bool liveLocalNetworkProtectionApplies() { return false; }

CameraExistsCheck liveCameraExists(std::shared_ptr<const CameraCaptureSystem> cameras) {
    return [cameras = std::move(cameras)](const std::optional<std::string>& cameraID) {
        const auto available = CameraPoseSource::availableCameras(*cameras);
        if (!cameraID) return !available.empty();
        return std::ranges::any_of(available, [&](const CameraDevice& device) { return device.id == *cameraID; });
    };
}

}  // namespace veltrin
