#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltrinRuntime/Camera/CameraImage.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewSource.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"

namespace veltrin {

class SerialQueue;

// A camera list entry: the camera's stable identifier and its name for people.
struct CameraDevice {
    std::string id;
    std::string name;

    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// One grabbed frame, not decoded yet: deciding to skip it costs no image work.
class CameraFrame {
public:
    virtual ~CameraFrame() = default;
    // The capture time in milliseconds on the host-time clock; nothing when the frame's
    // time cannot be put on that clock.
    virtual std::optional<double> captureTimeMs() const = 0;
    // Decodes the frame (and shows it in the session's preview); null when it cannot be
    // decoded. Only valid while the frame handler runs.
    virtual std::shared_ptr<const CameraImage> decode() = 0;
};

enum class CameraSessionEvent {
    interrupted,        // frames stopped for a while, the device still being there
    interruptionEnded,  // frames came back
    runtimeError,       // capture failed; the session no longer runs
};

enum class CameraDeviceEventKind { connected, disconnected };

struct CameraDeviceEvent {
    CameraDeviceEventKind kind = CameraDeviceEventKind::connected;
    std::string deviceID;
};

// A registration for events; destroying it unregisters the handler.
class CameraObservation {
public:
    virtual ~CameraObservation() = default;
};

// One capture session: at most one camera as input, frames handed to a handler on a
// serial queue. Configured from the camera's capture queue only.
class CameraCaptureSession {
public:
    virtual ~CameraCaptureSession() = default;

    virtual std::shared_ptr<CameraPreviewSource> previewSource() const = 0;

    // Makes the device the session's only input, asking for 640x480 at 30 frames per
    // second. Errors: the platform's own when the device cannot be opened (the session
    // is left as it was), "No se pudo abrir la cámara" when the session cannot capture
    // from it (the session is then left without input).
    virtual std::expected<void, CameraStartError> setInput(const CameraDevice& device) = 0;
    // The identifier of the input's device; nothing without input.
    virtual std::optional<std::string> inputDeviceID() const = 0;

    // Stopping releases the device (its light goes off, other programs may open it) and
    // keeps the input; starting opens the input's device again when stopping released it.
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;

    // Grabbed frames go to `handler` on `queue`, one at a time; the session waits for the
    // handler before it grabs the next, and of the frames that queued up meanwhile only
    // the newest is handed over. The queue must outlive the session's running.
    virtual void setFrameHandler(SerialQueue& queue, std::function<void(CameraFrame&)> handler) = 0;
    // `handler` may be called on any thread.
    virtual std::unique_ptr<CameraObservation> observeEvents(std::function<void(CameraSessionEvent)> handler) = 0;
};

// The platform's cameras. Thread-safe.
class CameraCaptureSystem {
public:
    virtual ~CameraCaptureSystem() = default;

    // The video capture devices, in the platform's order.
    virtual std::vector<CameraDevice> devices() const = 0;
    virtual std::optional<CameraDevice> defaultDevice() const = 0;
    // The enumerated device with that identifier; an identifier is only ever matched
    // against enumerated devices, never opened as a path.
    virtual std::optional<CameraDevice> device(std::string_view id) const = 0;
    virtual bool isConnected(std::string_view id) const = 0;

    virtual std::shared_ptr<CameraCaptureSession> makeSession() = 0;
    // Cameras plugged in and out; `handler` may be called on any thread.
    virtual std::unique_ptr<CameraObservation> observeDevices(std::function<void(const CameraDeviceEvent&)> handler) = 0;
};

// Runs one-shot jobs for the camera.
class CameraJobScheduler {
public:
    virtual ~CameraJobScheduler() = default;
    // Calls `job` once, `delayMs` later, on any thread, unless the returned handle was
    // dropped first.
    virtual std::shared_ptr<void> scheduleOnce(double delayMs, std::function<void()> job) = 0;
};

}  // namespace veltrin
