#include "VeltrinRuntime/Camera/CameraPreviewSource.hpp"

#include <utility>

namespace veltrin {

void CameraPreviewSource::publish(std::shared_ptr<const CameraImage> frame) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(frame);
}

std::shared_ptr<const CameraImage> CameraPreviewSource::latestFrame() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void CameraPreviewSource::clear() {
    std::lock_guard lock(mutex_);
    latest_.reset();
}

bool CameraPreviewSource::isShown() const {
    std::lock_guard lock(mutex_);
    return layers_ > 0;
}

void CameraPreviewSource::layerAttached() {
    std::lock_guard lock(mutex_);
    ++layers_;
}

void CameraPreviewSource::layerDetached() {
    std::lock_guard lock(mutex_);
    if (layers_ > 0) --layers_;
}

}  // namespace veltrin
