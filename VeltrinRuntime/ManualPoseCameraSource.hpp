#pragma once

#include "VeltrinRuntime/PoseCameraSource.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace veltrin {

// A camera for tests: the test delivers samples, device losses and starts by hand, and
// reads back what its users asked of it.
class ManualPoseCameraSource final : public PoseCameraSource {
public:
    PoseSampleHandler onSample() const override;
    void setOnSample(PoseSampleHandler handler) override;
    CameraDeviceLostHandler onDeviceLost() const override;
    void setOnDeviceLost(CameraDeviceLostHandler handler) override;
    CameraPreviewUpdateHandler onPreviewUpdate() const override;
    void setOnPreviewUpdate(CameraPreviewUpdateHandler handler) override;

    // Succeeds unless setStartError set an error (kept until cleared).
    std::expected<void, CameraStartError> start(const std::optional<std::string>& deviceID) override;
    void stop() override;
    void setIdle(bool idle) override;
    void setActiveOverride(bool active) override;
    UuidBytes addSampleObserver(PoseSampleHandler handler) override;
    void removeSampleObserver(const UuidBytes& id) override;

    // Calls the primary handler, then every observer, outside the lock.
    void deliverSample(std::optional<PoseSample> pose, double confidence, double capturedAtMs);
    void deliverDeviceLost(double atMs);
    void setStartError(std::optional<CameraStartError> error);

    bool isRunning() const;
    bool isIdle() const;
    bool activeOverride() const;
    std::size_t observerCount() const;
    std::optional<std::string> lastStartDeviceID() const;

private:
    mutable std::mutex mutex_;
    PoseSampleHandler onSample_;
    CameraDeviceLostHandler onDeviceLost_;
    CameraPreviewUpdateHandler onPreviewUpdate_;
    std::map<UuidBytes, PoseSampleHandler> observers_;
    std::optional<CameraStartError> startError_;
    std::optional<std::string> lastStartDeviceID_;
    bool running_ = false;
    bool idle_ = false;
    bool activeOverride_ = false;
};

}  // namespace veltrin
