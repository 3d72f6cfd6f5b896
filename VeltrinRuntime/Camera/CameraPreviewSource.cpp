#include "VeltrinRuntime/Camera/CameraPreviewSource.hpp"

#include <utility>
#include <vector>

namespace veltrin {

void CameraPreviewSource::publish(std::shared_ptr<const CameraImage> frame) {
    std::vector<std::shared_ptr<const std::function<void()>>> observers;
    {
        std::lock_guard lock(mutex_);
        latest_ = std::move(frame);
        observers.reserve(frameObservers_.size());
        for (const auto& [id, observer] : frameObservers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) (*observer)();
}

std::uint64_t CameraPreviewSource::addFrameObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextFrameObserverID_++;
    frameObservers_.emplace(id, std::make_shared<const std::function<void()>>(std::move(observer)));
    return id;
}

void CameraPreviewSource::removeFrameObserver(std::uint64_t id) {
    std::shared_ptr<const std::function<void()>> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = frameObservers_.find(id);
        if (found == frameObservers_.end()) return;
        removed = std::move(found->second);
        frameObservers_.erase(found);
    }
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
