#include "VeltrinRuntime/ManualPoseCameraSource.hpp"

#include <vector>

namespace veltrin {

PoseSampleHandler ManualPoseCameraSource::onSample() const {
    std::lock_guard lock(mutex_);
    return onSample_;
}

void ManualPoseCameraSource::setOnSample(PoseSampleHandler handler) {
    std::lock_guard lock(mutex_);
    onSample_ = std::move(handler);
}

CameraDeviceLostHandler ManualPoseCameraSource::onDeviceLost() const {
    std::lock_guard lock(mutex_);
    return onDeviceLost_;
}

void ManualPoseCameraSource::setOnDeviceLost(CameraDeviceLostHandler handler) {
    std::lock_guard lock(mutex_);
    onDeviceLost_ = std::move(handler);
}

CameraPreviewUpdateHandler ManualPoseCameraSource::onPreviewUpdate() const {
    std::lock_guard lock(mutex_);
    return onPreviewUpdate_;
}

void ManualPoseCameraSource::setOnPreviewUpdate(CameraPreviewUpdateHandler handler) {
    std::lock_guard lock(mutex_);
    onPreviewUpdate_ = std::move(handler);
}

std::expected<void, CameraStartError> ManualPoseCameraSource::start(const std::optional<std::string>& deviceID) {
    std::lock_guard lock(mutex_);
    lastStartDeviceID_ = deviceID;
    if (startError_) return std::unexpected(*startError_);
    running_ = true;
    return {};
}

void ManualPoseCameraSource::stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
}

void ManualPoseCameraSource::setIdle(bool idle) {
    std::lock_guard lock(mutex_);
    idle_ = idle;
}

void ManualPoseCameraSource::setActiveOverride(bool active) {
    std::lock_guard lock(mutex_);
    activeOverride_ = active;
}

UuidBytes ManualPoseCameraSource::addSampleObserver(PoseSampleHandler handler) {
    const UuidBytes id = *parseUuid(makeLowercaseUuid());
    std::lock_guard lock(mutex_);
    observers_[id] = std::move(handler);
    return id;
}

void ManualPoseCameraSource::removeSampleObserver(const UuidBytes& id) {
    PoseSampleHandler released;  // destroyed after unlocking
    std::lock_guard lock(mutex_);
    if (auto it = observers_.find(id); it != observers_.end()) {
        released = std::move(it->second);
        observers_.erase(it);
    }
}

void ManualPoseCameraSource::deliverSample(std::optional<PoseSample> pose, double confidence, double capturedAtMs) {
    PoseSampleHandler primary;
    std::vector<PoseSampleHandler> observers;
    {
        std::lock_guard lock(mutex_);
        primary = onSample_;
        for (const auto& entry : observers_) observers.push_back(entry.second);
    }
    if (primary) primary(pose, confidence, capturedAtMs);
    for (const auto& observer : observers) {
        if (observer) observer(pose, confidence, capturedAtMs);
    }
}

void ManualPoseCameraSource::deliverDeviceLost(double atMs) {
    CameraDeviceLostHandler handler = onDeviceLost();
    if (handler) handler(atMs);
}

void ManualPoseCameraSource::setStartError(std::optional<CameraStartError> error) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
}

bool ManualPoseCameraSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool ManualPoseCameraSource::isIdle() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

bool ManualPoseCameraSource::activeOverride() const {
    std::lock_guard lock(mutex_);
    return activeOverride_;
}

std::size_t ManualPoseCameraSource::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

std::optional<std::string> ManualPoseCameraSource::lastStartDeviceID() const {
    std::lock_guard lock(mutex_);
    return lastStartDeviceID_;
}

}  // namespace veltrin
