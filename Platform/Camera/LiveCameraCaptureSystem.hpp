#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "VeltrinRuntime/Camera/CameraCapture.hpp"

namespace veltrin {

// The capture time of a V4L2 frame: drivers stamp buffers on CLOCK_MONOTONIC, the
// host-time clock, when the frame was captured. The stamp is used when it is finite,
// positive, not after the grab and less than a second before it; otherwise (a driver
// stamping on another clock, or none) the time the grab returned stands in.
double captureTimeFromBufferTimestamp(double bufferMs, double grabbedAtMs);

// The machine's cameras: V4L2 video capture devices found through udev, opened with
// OpenCV's V4L2 backend, plugged in and out as udev reports.
class LiveCameraCaptureSystem final : public CameraCaptureSystem,
                                      public std::enable_shared_from_this<LiveCameraCaptureSystem> {
public:
    static std::shared_ptr<LiveCameraCaptureSystem> create();
    ~LiveCameraCaptureSystem() override;

    std::vector<CameraDevice> devices() const override;
    std::optional<CameraDevice> defaultDevice() const override;
    std::optional<CameraDevice> device(std::string_view id) const override;
    bool isConnected(std::string_view id) const override;
    std::shared_ptr<CameraCaptureSession> makeSession() override;
    std::unique_ptr<CameraObservation> observeDevices(std::function<void(const CameraDeviceEvent&)> handler) override;

    struct Observers;

private:
    LiveCameraCaptureSystem();
    void startMonitorLocked();
    void monitor(int stopFd);
    void emit(const CameraDeviceEvent& event);
    void remember(const std::vector<CameraDevice>& devices, const std::vector<std::string>& devnodes) const;

    mutable std::mutex mutex_;
    // The identifier each node had when last seen, for naming a removed camera.
    mutable std::map<std::string, std::string> idByDevnode_;
    std::shared_ptr<Observers> observers_;
    std::optional<std::thread> monitor_;
    int stopFd_ = -1;
};

}  // namespace veltrin
