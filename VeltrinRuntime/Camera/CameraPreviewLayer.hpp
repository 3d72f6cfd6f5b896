#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "VeltrinRuntime/Camera/CameraImage.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewSource.hpp"

namespace veltrin {

// How a preview fills its view.
enum class CameraVideoGravity {
    resize,            // stretched to the view
    resizeAspect,      // whole frame, letterboxed
    resizeAspectFill,  // fills the view, cropped
};

// A preview layer: shows the latest frame of its session in a view. The view paints
// currentFrame() and, when it puts the layer on screen, tells it how to take it off
// again (addToSuperlayer). Thread-safe; taking it off screen happens on the main thread.
class CameraPreviewLayer {
public:
    CameraPreviewLayer(std::shared_ptr<CameraPreviewSource> session, CameraVideoGravity gravity);
    ~CameraPreviewLayer();
    CameraPreviewLayer(const CameraPreviewLayer&) = delete;
    CameraPreviewLayer& operator=(const CameraPreviewLayer&) = delete;

    std::shared_ptr<CameraPreviewSource> session() const;
    // Null for none: the layer then shows nothing.
    void setSession(std::shared_ptr<CameraPreviewSource> session);
    CameraVideoGravity videoGravity() const;
    // The session's latest frame; null without a session or frame.
    std::shared_ptr<const CameraImage> currentFrame() const;

    // The view has put the layer on screen; `remove` takes it off.
    void addToSuperlayer(std::function<void()> remove);
    bool hasSuperlayer() const;
    // Takes the layer off screen (calls the view's `remove` once); nothing if it is not shown.
    void removeFromSuperlayer();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<CameraPreviewSource> session_;
    CameraVideoGravity gravity_;
    std::function<void()> removeFromScreen_;
};

}  // namespace veltrin
