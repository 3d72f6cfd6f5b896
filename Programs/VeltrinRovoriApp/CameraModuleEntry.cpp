// The camera module's entry (see CameraModule.hpp), built into the module only.

#include <memory>
#include <string>
#include <utility>

#include "Platform/Camera/LiveCameraCaptureSystem.hpp"
#include "Platform/Camera/LiveCameraPoseSourceFactory.hpp"
#include "Programs/VeltrinRovoriApp/CameraModule.hpp"
#include "Programs/VeltrinRovoriApp/RecordedCameraSetting.hpp"

namespace veltrin {
namespace {

std::shared_ptr<CameraCaptureSystem> machineCameras() { return LiveCameraCaptureSystem::create(); }

std::expected<std::function<std::shared_ptr<FaceAnalysing>()>, std::string> loadFaceAnalysis() {
    // The factory's cameras go unused: the program composes its sources over its own.
    auto factory = LiveCameraPoseSourceFactory::load(nullptr);
    if (!factory) return std::unexpected(std::string(description(factory.error())));
    auto shared = std::make_shared<const LiveCameraPoseSourceFactory>(std::move(*factory));
    return [shared] { return shared->makeAnalyser(); };
}

constexpr CameraModuleFunctions functions{
    .applicationCameras = liveCameraCaptureSystem,
    .machineCameras = machineCameras,
    .loadFaceAnalysis = loadFaceAnalysis,
};

}  // namespace
}  // namespace veltrin

extern "C" __attribute__((visibility("default"))) const veltrin::CameraModuleFunctions* veltrinCameraModuleFunctions() {
    return &veltrin::functions;
}
