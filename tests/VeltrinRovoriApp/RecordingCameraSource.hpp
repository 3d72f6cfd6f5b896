#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/PoseCameraSourceHandlers.hpp"

namespace veltrin::testing {

// A camera source that records the calls made on it, starts with a chosen result and
// lets the test deliver samples and device losses as the camera's thread would.
class RecordingCameraSource final : public PoseCameraSourceHandlers {
public:
    std::expected<void, CameraStartError> start(const std::optional<std::string>& deviceID) override {
        std::lock_guard guard(mutex_);
        calls_.push_back("start(" + deviceID.value_or("none") + ")");
        return startResult;
    }
    void stop() override { note("stop"); }
    void setIdle(bool idle) override { note(idle ? "setIdle(true)" : "setIdle(false)"); }
    void setActiveOverride(bool active) override {
        note(active ? "setActiveOverride(true)" : "setActiveOverride(false)");
    }

    void deliver(std::optional<PoseSample> pose, double confidence, double capturedAtMs) {
        deliverSample(pose, confidence, capturedAtMs);
    }
    void loseDevice(double atMs) {
        if (auto handler = onDeviceLost()) handler(atMs);
    }

    std::vector<std::string> takeCalls() {
        std::lock_guard guard(mutex_);
        return std::exchange(calls_, {});
    }

    std::expected<void, CameraStartError> startResult;

private:
    void note(std::string call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A fixed list of cameras; nothing can be opened.
class ListedCameras final : public CameraCaptureSystem {
public:
    explicit ListedCameras(std::vector<CameraDevice> devices) : devices_(std::move(devices)) {}

    std::vector<CameraDevice> devices() const override { return devices_; }
    std::optional<CameraDevice> defaultDevice() const override {
        return devices_.empty() ? std::nullopt : std::optional(devices_.front());
    }
    std::optional<CameraDevice> device(std::string_view id) const override {
        for (const CameraDevice& d : devices_) {
            if (d.id == id) return d;
        }
        return std::nullopt;
    }
    bool isConnected(std::string_view id) const override { return device(id).has_value(); }
    std::shared_ptr<CameraCaptureSession> makeSession() override { return nullptr; }
    std::unique_ptr<CameraObservation> observeDevices(std::function<void(const CameraDeviceEvent&)>) override {
        return nullptr;
    }

private:
    std::vector<CameraDevice> devices_;
};

}  // namespace veltrin::testing
