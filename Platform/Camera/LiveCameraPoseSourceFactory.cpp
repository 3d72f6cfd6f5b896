#include "Platform/Camera/LiveCameraPoseSourceFactory.hpp"

#include <utility>

#include <opencv2/core/utility.hpp>

#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"

namespace veltrin {

std::expected<LiveCameraPoseSourceFactory, FaceModelError> LiveCameraPoseSourceFactory::load(
    std::shared_ptr<CameraCaptureSystem> cameras) {
    // A frame is analysed on the camera's queue, one at a time, in a few milliseconds of
    // small steps. OpenCV's thread pool would wake a worker on every core for each step,
    // and the workers spin before they sleep again: at thirty frames a second that kept a
    // worker per core busy for nothing the frame rate needs. OpenCV runs on the calling
    // thread (for the whole process), as bench/FaceAnalysis measures the analysis.
    cv::setNumThreads(1);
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
        .analyser = makeAnalyser(),
        .mainThread = std::move(mainThread),
        .clock = {},
        .jobs = nullptr,
    });
}

std::shared_ptr<FaceAnalysing> LiveCameraPoseSourceFactory::makeAnalyser() const {
    return std::make_shared<DlibFaceAnalyser>(model_);
}

}  // namespace veltrin
