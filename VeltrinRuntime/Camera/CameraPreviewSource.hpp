#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

    // Called after each publish, on the publishing thread, with no lock held. A publish that
    // began before a removal may still call the observer once, so it must stay safe to call
    // after it was removed. Returns the number that removes it.
    std::uint64_t addFrameObserver(std::function<void()> observer);
    void removeFrameObserver(std::uint64_t id);

private:
    friend class CameraPreviewLayer;
    void layerAttached();
    void layerDetached();

    mutable std::mutex mutex_;
    std::shared_ptr<const CameraImage> latest_;
    std::size_t layers_ = 0;
    std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> frameObservers_;
    std::uint64_t nextFrameObserverID_ = 1;
};

}  // namespace veltrin
