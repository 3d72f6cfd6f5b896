#include "Platform/Camera/LiveCameraPoseSourceFactory.hpp"

#include <utility>

#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"

namespace veltrin {

std::expected<LiveCameraPoseSourceFactory, FaceModelError> LiveCameraPoseSourceFactory::load(
    std::shared_ptr<CameraCaptureSystem> cameras) {
    auto model = FaceLandmarkModel::load();
    if (!model) return std::unexpected(model.error());
    return LiveCameraPoseSourceFactory(std::move(cameras), std::move(*model));
}

LiveCameraPoseSourceFactory::LiveCameraPoseSourceFactory(std::shared_ptr<CameraCaptureSystem> cameras,
                                                         std::shared_ptr<const FaceLandmarkModel> model)
    : cameras_(std::move(cameras)),
      authorization_(std::make_shared<LiveCameraAuthorizationProvider>()),
      model_(std::move(model)) {}

std::shared_ptr<CameraPoseSource> LiveCameraPoseSourceFactory::make(std::shared_ptr<MainThreadExecutor> mainThread) const {
    return CameraPoseSource::create(CameraPoseSourceDependencies{
        .cameras = cameras_,
        .authorization = authorization_,
        .analyser = std::make_shared<DlibFaceAnalyser>(model_),
        .mainThread = std::move(mainThread),
        .clock = {},
        .jobs = nullptr,
    });
}

}  // namespace veltrin
