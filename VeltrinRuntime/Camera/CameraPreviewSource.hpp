#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "VeltrinRuntime/Camera/CameraImage.hpp"

namespace veltrin {

// The preview side of one capture session: the latest frame it decoded, which preview
// layers on the session show. Its identity is the session's. Thread-safe.
class CameraPreviewSource {
public:
    void publish(std::shared_ptr<const CameraImage> frame);
    std::shared_ptr<const CameraImage> latestFrame() const;
    void clear();

    // Whether a preview layer shows this session; the session then decodes frames for
    // the preview even when it does not analyse them.
    bool isShown() const;

private:
    friend class CameraPreviewLayer;
    void layerAttached();
    void layerDetached();

    mutable std::mutex mutex_;
    std::shared_ptr<const CameraImage> latest_;
    std::size_t layers_ = 0;
};

}  // namespace veltrin
