#pragma once

#include "VeltrinRuntime/PoseCameraSourceHandlers.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace veltrin {

// A camera for tests: the test delivers samples, device losses and starts by hand, and
// reads back what its users asked of it.
class ManualPoseCameraSource final : public PoseCameraSourceHandlers {
public:
    // Succeeds unless setStartError set an error (kept until cleared).
    std::expected<void, CameraStartError> start(const std::optional<std::string>& deviceID) override;
    void stop() override;
    void setIdle(bool idle) override;
    void setActiveOverride(bool active) override;

    // Calls the primary handler, then every observer, outside the lock.
    using PoseCameraSourceHandlers::deliverSample;
    void deliverDeviceLost(double atMs);
    void setStartError(std::optional<CameraStartError> error);

    bool isRunning() const;
    bool isIdle() const;
    bool activeOverride() const;
    std::size_t observerCount() const;
    std::optional<std::string> lastStartDeviceID() const;

private:
    mutable std::mutex mutex_;
    std::optional<CameraStartError> startError_;
    std::optional<std::string> lastStartDeviceID_;
    bool running_ = false;
    bool idle_ = false;
    bool activeOverride_ = false;
};

}  // namespace veltrin
