#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "VeltrinRuntime/Camera/CameraCapture.hpp"

namespace veltrin {

// What one grab gave.
struct GrabResult {
    enum class Kind {
        frame,   // a frame is ready to be retrieved
        ended,   // the source has no more frames (end of a recording)
        failed,  // capture failed (device gone, read error)
    };
    Kind kind = Kind::frame;
    // For a frame: its capture time on the host-time clock, if known.
    std::optional<double> captureTimeMs;
};

// An opened frame source. grab() and retrieve() are called from one thread at a time.
class FrameGrabber {
public:
    virtual ~FrameGrabber() = default;
    // Waits for the next frame without decoding it.
    virtual GrabResult grab() = 0;
    // Grabs the next frame only when one is ready at once (the driver filled a buffer while
    // the last frame was handled); nothing when none is or the source cannot tell.
    virtual std::optional<GrabResult> grabIfReady() { return std::nullopt; }
    // Decodes the frame the last grab returned; null when that fails.
    virtual std::shared_ptr<const CameraImage> retrieve() = 0;
};

struct GrabberOpenFailure {
    CameraStartError error;
    // True: the device could not be opened and the session keeps its input; false: the
    // session cannot capture from it and is left without input.
    bool sessionKeepsInput = true;
};

using GrabberOpener =
    std::function<std::expected<std::unique_ptr<FrameGrabber>, GrabberOpenFailure>(const CameraDevice& device)>;

// A capture session whose frames come from a FrameGrabber on a grab thread of its own.
// The thread grabs a frame, takes any newer frames already ready (keeping only the
// newest), hands it to the frame handler on the frame queue and waits until the handler
// is done with it: the handler decides whether to decode it. While a preview layer shows
// the session, frames the handler did not decode are decoded for the preview.
// A failed grab stops the session and reports a runtime error; the end of a recording
// stops it and calls `onEnded` with the device's identifier.
//
// A camera's node has one owner, so the session holds its device open only while it
// runs or is about to: stopping and destruction close the grabber once its thread has
// ended (a later start opens the input's device again), and setting the device that is
// already the input closes the old stream before opening the device anew.
class GrabbingCaptureSession final : public CameraCaptureSession {
public:
    explicit GrabbingCaptureSession(GrabberOpener opener, std::function<void(const std::string&)> onEnded = {});
    ~GrabbingCaptureSession() override;

    std::shared_ptr<CameraPreviewSource> previewSource() const override { return preview_; }
    std::expected<void, CameraStartError> setInput(const CameraDevice& device) override;
    std::optional<std::string> inputDeviceID() const override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override;
    void setFrameHandler(SerialQueue& queue, std::function<void(CameraFrame&)> handler) override;
    std::unique_ptr<CameraObservation> observeEvents(std::function<void(CameraSessionEvent)> handler) override;

    struct Stream;
    struct Events;

private:
    void startThreadLocked();
    void stopThread();
    // Ends the grab thread, then closes the grabber.
    void closeStream();

    const GrabberOpener opener_;
    const std::function<void(const std::string&)> onEnded_;
    const std::shared_ptr<CameraPreviewSource> preview_ = std::make_shared<CameraPreviewSource>();
    const std::shared_ptr<Events> events_;

    mutable std::mutex mutex_;
    SerialQueue* queue_ = nullptr;
    std::function<void(CameraFrame&)> handler_;
    std::optional<CameraDevice> input_;
    std::shared_ptr<Stream> stream_;
    std::optional<std::thread> thread_;
    bool running_ = false;
};

}  // namespace veltrin
