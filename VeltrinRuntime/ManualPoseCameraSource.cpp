#include "VeltrinRuntime/ManualPoseCameraSource.hpp"

#include <vector>

namespace veltrin {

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

std::size_t ManualPoseCameraSource::observerCount() const { return sampleObserverCount(); }

std::optional<std::string> ManualPoseCameraSource::lastStartDeviceID() const {
    std::lock_guard lock(mutex_);
    return lastStartDeviceID_;
}

}  // namespace veltrin
