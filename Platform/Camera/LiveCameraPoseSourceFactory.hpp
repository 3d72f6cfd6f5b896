#pragma once

#include <expected>
#include <memory>

#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

namespace veltrin {

// The production camera source: the machine's cameras, access judged from the device
// nodes, and dlib's face analysis, the face model loaded once and shared by every source
// it makes (each source has an analyser of its own). The one way the application builds
// its camera, for the runtime and for the headless camera test alike.
class LiveCameraPoseSourceFactory {
public:
    // Loads the face model (about 100 MB, from Debian's libdlib-data and opencv-data), and
    // has OpenCV run on its callers' threads, without its pool, for the whole process.
    static std::expected<LiveCameraPoseSourceFactory, FaceModelError> load(
        std::shared_ptr<CameraCaptureSystem> cameras);

    // A new source whose preview work runs on `mainThread`.
    std::shared_ptr<CameraPoseSource> make(std::shared_ptr<MainThreadExecutor> mainThread) const;
    // A face analyser of its own over the shared model, for a source composed elsewhere.
    std::shared_ptr<FaceAnalysing> makeAnalyser() const;

    const std::shared_ptr<CameraCaptureSystem>& cameras() const { return cameras_; }

private:
    LiveCameraPoseSourceFactory(std::shared_ptr<CameraCaptureSystem> cameras,
                                std::shared_ptr<const FaceLandmarkModel> model);

    std::shared_ptr<CameraCaptureSystem> cameras_;
    std::shared_ptr<CameraAuthorizationProviding> authorization_;
    std::shared_ptr<const FaceLandmarkModel> model_;
};

}  // namespace veltrin
