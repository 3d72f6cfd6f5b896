#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/Camera/FaceAnalysing.hpp"
#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"
#include "VeltrinRuntime/PoseCameraSourceHandlers.hpp"
#include "VeltrinRuntime/RuntimeClock.hpp"

namespace veltrin {

// The start errors of a camera.
CameraStartError cameraAccessDeniedError();  // "Veltrin.CameraAuthorization" 1
CameraStartError cameraNotFoundError();      // "Veltrin" 1
CameraStartError cameraOpenFailedError();    // "Veltrin" 2
// The system's error opening a device node ("POSIX" errno), with its cause.
CameraStartError posixCameraStartError(int error);

// What a CameraPoseSource is built on.
struct CameraPoseSourceDependencies {
    std::shared_ptr<CameraCaptureSystem> cameras;
    std::shared_ptr<CameraAuthorizationProviding> authorization;
    // Used on the capture queue only.
    std::shared_ptr<FaceAnalysing> analyser;
    std::shared_ptr<MainThreadExecutor> mainThread;
    // Host-time milliseconds; empty: the live host-time clock.
    RuntimeClock clock;
    // The one-second health and recovery jobs; null: timers of the capture queue.
    std::shared_ptr<CameraJobScheduler> jobs;
    // A raised priority for the capture queue's thread, which analyses the frames, asked for
    // once when the source is made; null: none asked.
    std::shared_ptr<LeaseThreadPriority> analysisPriority = nullptr;
};

// The camera measurement source: one capture session on one camera, the largest face
// of every analysed frame as a head-pose sample for the primary handler and the
// observers, device loss reported once per loss, preview handles published by
// generation, and a one-second watchdog and recovery that keep it alive across
// unplugged cameras, capture failures and withdrawn access.
//
// Frames are analysed every 100 ms (active) or 333 ms (idle) on a fixed grid with 25 ms
// of tolerance; every other frame is dropped before it is decoded.
class CameraPoseSource final : public PoseCameraSourceHandlers, public std::enable_shared_from_this<CameraPoseSource> {
public:
    static constexpr double activeIntervalMs = 100;
    static constexpr double idleIntervalMs = 333;
    static constexpr double maximumToleranceMs = 25;
    static constexpr double healthIntervalMs = 1000;

    static std::shared_ptr<CameraPoseSource> create(CameraPoseSourceDependencies dependencies);
    ~CameraPoseSource() override;

    // The cameras to choose from, in the platform's order.
    static std::vector<CameraDevice> availableCameras(const CameraCaptureSystem& cameras);

    // Both wait for the capture queue; never call them on it, nor from a thread the main
    // thread waits for (retiring a preview waits for the main thread).
    std::expected<void, CameraStartError> start(const std::optional<std::string>& deviceID) override;
    void stop() override;

    void setIdle(bool idle) override;
    void setActiveOverride(bool active) override;

    // Returns once the work queued on the capture queue so far has run.
    void waitForQueuedWork();

private:
    explicit CameraPoseSource(CameraPoseSourceDependencies dependencies);
    void prepare();

    // All below run on the capture queue.
    std::expected<void, CameraStartError> startOnQueue(const std::optional<std::string>& deviceID);
    void stopOnQueue();
    std::expected<void, CameraStartError> install(const CameraDevice& device);
    void retirePreview();
    void publishPreview();
    void handleFrame(CameraFrame& frame);
    void reportDeviceLoss(double atMs);
    void scheduleWatchdog();
    void scheduleRecovery();
    void recoveryJobFired();
    // `keepRunningInput`: a device that is already the session's running input is left
    // alone even when forced.
    void attemptRecovery(std::optional<CameraDevice> preferred, bool force, bool keepRunningInput = false);
    bool recoveryNeeded() const;
    void watchdogTick();
    void handleDeviceEvent(const CameraDeviceEvent& event);
    void handleSessionEvent(CameraSessionEvent event);
    void registerObservations();
    bool isAuthorized() const;
    std::shared_ptr<void> scheduleJob(void (CameraPoseSource::*job)());

    const CameraPoseSourceDependencies dependencies_;
    const RuntimeClock clock_;
    SerialQueue queue_;
    std::shared_ptr<CameraCaptureSession> session_;
    std::shared_ptr<CameraJobScheduler> jobs_;

    mutable std::mutex cadenceLock_;
    bool idleRequested_ = false;
    bool activeOverride_ = false;

    // Capture queue only.
    double nextProcessAtMs_ = 0;
    std::vector<std::unique_ptr<CameraObservation>> notificationTokens_;
    std::uint64_t observationGeneration_ = 0;
    std::optional<std::string> requestedDeviceID_;
    std::optional<std::string> currentDeviceID_;
    bool recoveryEnabled_ = false;
    bool recoveryScheduled_ = false;
    bool healthWatchdogScheduled_ = false;
    std::shared_ptr<void> recoveryJob_;
    std::shared_ptr<void> watchdogJob_;
    bool sourceOperational_ = false;
    std::uint64_t previewGeneration_ = 0;
    std::shared_ptr<CameraPreviewHandle> previewHandle_;
};

}  // namespace veltrin
