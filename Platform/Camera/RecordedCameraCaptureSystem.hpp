#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "VeltrinRuntime/Camera/CameraCapture.hpp"

namespace veltrin {

// A recorded camera: a folder of images (JPEG, PNG or BMP files, played in name order)
// or a video file, played as if a camera captured it.
struct RecordedCamera {
    CameraDevice device;
    std::filesystem::path source;
    // Time between frames.
    double frameIntervalMs = 1000.0 / 30;
    // True: frames come at the pace of their capture times on the host-time clock, and a
    // consumer slower than that pace misses frames, as with a camera.
    // False: each frame follows as soon as the previous one was handled, with capture
    // times still one interval apart from the moment capture started.
    bool realTime = false;
    // True: start again at the end; false: at the end the camera is unplugged.
    bool loop = false;
    // For a folder: true lists it again before every frame, so images put in or taken out,
    // or a symbolic link `source` pointed at another folder, play from the next frame on.
    // A changed list plays from its first image; a listing without images (a switch half
    // done) leaves the previous list playing. Each frame's image is read when it is decoded.
    bool followFolder = false;
};

// Cameras that play recordings, so the camera pose source runs where no camera exists.
// A recording that cannot be read fails like a device that cannot be opened
// (ENOENT, in the "POSIX" domain); one without frames like a device the session cannot
// capture from.
class RecordedCameraCaptureSystem final : public CameraCaptureSystem,
                                          public std::enable_shared_from_this<RecordedCameraCaptureSystem> {
public:
    static std::shared_ptr<RecordedCameraCaptureSystem> create(std::vector<RecordedCamera> cameras);

    std::vector<CameraDevice> devices() const override;
    std::optional<CameraDevice> defaultDevice() const override;
    std::optional<CameraDevice> device(std::string_view id) const override;
    bool isConnected(std::string_view id) const override;
    std::shared_ptr<CameraCaptureSession> makeSession() override;
    std::unique_ptr<CameraObservation> observeDevices(std::function<void(const CameraDeviceEvent&)> handler) override;

    // Plugs a recorded camera out and in again, as a person would a real one.
    void unplug(const std::string& id);
    void plugIn(const std::string& id);

    struct Observers;

private:
    explicit RecordedCameraCaptureSystem(std::vector<RecordedCamera> cameras);
    std::optional<RecordedCamera> recording(std::string_view id) const;
    void emit(const CameraDeviceEvent& event);

    const std::vector<RecordedCamera> cameras_;
    mutable std::mutex mutex_;
    std::set<std::string> unplugged_;
    std::shared_ptr<Observers> observers_;
};

}  // namespace veltrin
