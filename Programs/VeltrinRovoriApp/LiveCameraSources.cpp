#include "Programs/VeltrinRovoriApp/LiveCameraSources.hpp"

#include <utility>

#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"

namespace veltrin {

LiveCameraSources::LiveCameraSources(std::shared_ptr<CameraCaptureSystem> cameras, AnalyserMaking makeAnalyser)
    : cameras_(std::move(cameras)),
      authorization_(std::make_shared<LiveCameraAuthorizationProvider>()),
      makeAnalyser_(std::move(makeAnalyser)) {}

std::shared_ptr<CameraPoseSource> LiveCameraSources::make(std::shared_ptr<MainThreadExecutor> mainThread,
                                                         std::shared_ptr<LeaseThreadPriority> analysisPriority) const {
    return CameraPoseSource::create(CameraPoseSourceDependencies{
        .cameras = cameras_,
        .authorization = authorization_,
        .analyser = makeAnalyser_(),
        .mainThread = std::move(mainThread),
        .clock = {},
        .jobs = nullptr,
        .analysisPriority = std::move(analysisPriority),
    });
}

}  // namespace veltrin
