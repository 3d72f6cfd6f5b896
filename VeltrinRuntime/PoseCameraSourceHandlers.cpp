#include "VeltrinRuntime/PoseCameraSourceHandlers.hpp"

#include <utility>
#include <vector>

namespace veltrin {

PoseSampleHandler PoseCameraSourceHandlers::onSample() const {
    std::lock_guard lock(handlerLock_);
    return primarySampleHandler_;
}

void PoseCameraSourceHandlers::setOnSample(PoseSampleHandler handler) {
    std::lock_guard lock(handlerLock_);
    primarySampleHandler_ = std::move(handler);
}

CameraDeviceLostHandler PoseCameraSourceHandlers::onDeviceLost() const {
    std::lock_guard lock(handlerLock_);
    return deviceLostHandler_;
}

void PoseCameraSourceHandlers::setOnDeviceLost(CameraDeviceLostHandler handler) {
    std::lock_guard lock(handlerLock_);
    deviceLostHandler_ = std::move(handler);
}

CameraPreviewUpdateHandler PoseCameraSourceHandlers::onPreviewUpdate() const {
    std::lock_guard lock(handlerLock_);
    return previewUpdateHandler_;
}

void PoseCameraSourceHandlers::setOnPreviewUpdate(CameraPreviewUpdateHandler handler) {
    std::lock_guard lock(handlerLock_);
    previewUpdateHandler_ = std::move(handler);
}

UuidBytes PoseCameraSourceHandlers::addSampleObserver(PoseSampleHandler handler) {
    std::lock_guard lock(handlerLock_);
    UuidBytes id{};
    do {
        id = *parseUuid(makeLowercaseUuid());
    } while (sampleObservers_.contains(id));
    sampleObservers_.emplace(id, std::move(handler));
    return id;
}

void PoseCameraSourceHandlers::removeSampleObserver(const UuidBytes& id) {
    PoseSampleHandler released;  // destroyed after unlocking
    std::lock_guard lock(handlerLock_);
    if (auto it = sampleObservers_.find(id); it != sampleObservers_.end()) {
        released = std::move(it->second);
        sampleObservers_.erase(it);
    }
}

void PoseCameraSourceHandlers::deliverSample(std::optional<PoseSample> pose, double confidence,
                                             double capturedAtMs) const {
    PoseSampleHandler primary;
    std::vector<PoseSampleHandler> observers;
    {
        std::lock_guard lock(handlerLock_);
        primary = primarySampleHandler_;
        observers.reserve(sampleObservers_.size());
        for (const auto& [id, handler] : sampleObservers_) observers.push_back(handler);
    }
    if (primary) primary(pose, confidence, capturedAtMs);
    for (const auto& observer : observers) {
        if (observer) observer(pose, confidence, capturedAtMs);
    }
}

std::size_t PoseCameraSourceHandlers::sampleObserverCount() const {
    std::lock_guard lock(handlerLock_);
    return sampleObservers_.size();
}

}  // namespace veltrin
