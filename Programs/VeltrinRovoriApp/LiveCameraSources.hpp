#pragma once

#include <functional>
#include <memory>

#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/Camera/FaceAnalysing.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

namespace veltrin {

// The program's camera sources: the runtime's pose source over these cameras, access judged
// from the device nodes, and a face analyser of its own for each source. The face analysis
// comes from the camera module (CameraModule.hpp), so the program itself links neither OpenCV
// nor dlib.
class LiveCameraSources {
public:
    using AnalyserMaking = std::function<std::shared_ptr<FaceAnalysing>()>;

    LiveCameraSources(std::shared_ptr<CameraCaptureSystem> cameras, AnalyserMaking makeAnalyser);

    // A new source whose preview work runs on `mainThread` and whose analysis asks for
    // `analysisPriority` (null: none).
    std::shared_ptr<CameraPoseSource> make(std::shared_ptr<MainThreadExecutor> mainThread,
                                           std::shared_ptr<LeaseThreadPriority> analysisPriority = nullptr) const;

    const std::shared_ptr<CameraCaptureSystem>& cameras() const { return cameras_; }

private:
    std::shared_ptr<CameraCaptureSystem> cameras_;
    std::shared_ptr<CameraAuthorizationProviding> authorization_;
    AnalyserMaking makeAnalyser_;
};

}  // namespace veltrin
