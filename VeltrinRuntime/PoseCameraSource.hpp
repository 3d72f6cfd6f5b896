#pragma once

#include "GazeCore/PoseSample.hpp"
#include "Toolkit/Uuid.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace veltrin {

// Published by the camera for its preview (VeltrinRuntime/Camera/CameraPreviewHandle.hpp).
struct CameraPreviewUpdate;

// One head-pose sample: the pose (absent when no face was measured), the confidence
// (0 without a pose) and the capture time in milliseconds on the host-time clock.
using PoseSampleHandler = std::function<void(std::optional<PoseSample> pose, double confidence, double capturedAtMs)>;
using CameraDeviceLostHandler = std::function<void(double atMs)>;
using CameraPreviewUpdateHandler = std::function<void(const CameraPreviewUpdate& update)>;

// The causes of a failed start the person can act on; the presentation words each one.
enum class CameraStartReason : std::uint8_t { other, busy, accessDenied, notFound };

// Why a camera could not start: the error's domain, code, the system's own text and the cause.
struct CameraStartError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    CameraStartReason reason = CameraStartReason::other;

    friend bool operator==(const CameraStartError&, const CameraStartError&) = default;
};

// "cameraStart(<domain> <code>)".
inline std::string description(const CameraStartError& error) {
    return "cameraStart(" + error.domain + " " + std::to_string(error.code) + ")";
}
// The text shown to the user; none when the camera gave an empty one.
inline std::optional<std::string> localizedDescription(const CameraStartError& error) {
    if (error.localizedDescription.empty()) return std::nullopt;
    return error.localizedDescription;
}

// A camera that delivers head-pose samples. Handlers may be called on any thread, and
// every operation may be called from any thread. A source never delivers a pose with a
// non-finite yaw or pitch: such a frame arrives as a sample without pose.
class PoseCameraSource {
public:
    virtual ~PoseCameraSource() = default;

    // The primary sample handler (empty for none).
    virtual PoseSampleHandler onSample() const = 0;
    virtual void setOnSample(PoseSampleHandler handler) = 0;
    virtual CameraDeviceLostHandler onDeviceLost() const = 0;
    virtual void setOnDeviceLost(CameraDeviceLostHandler handler) = 0;
    // A source without a preview reads as none and ignores what is written.
    virtual CameraPreviewUpdateHandler onPreviewUpdate() const { return {}; }
    virtual void setOnPreviewUpdate(CameraPreviewUpdateHandler) {}

    // Starts capture on the camera with that identifier (none: the last one, else the
    // default camera); returns once the camera runs or has failed.
    virtual std::expected<void, CameraStartError> start(const std::optional<std::string>& deviceID) = 0;
    virtual void stop() = 0;
    // Asks for the idle (true) or the active (false) cadence.
    virtual void setIdle(bool idle) = 0;
    // True forces the active cadence whatever setIdle asked; false lets setIdle decide.
    virtual void setActiveOverride(bool active) = 0;

    // Registers an extra sample handler under a fresh random UUID and returns it.
    virtual UuidBytes addSampleObserver(PoseSampleHandler handler) = 0;
    // Removes that handler; an unknown identifier changes nothing.
    virtual void removeSampleObserver(const UuidBytes& id) = 0;
};

}  // namespace veltrin
