#pragma once

#include <expected>
#include <optional>
#include <string>

#include "VeltrinRuntime/PoseCameraSource.hpp"

namespace veltrin {

// A camera that starts and stops at once and never delivers anything.
class IdlePoseCameraSource final : public PoseCameraSource {
public:
    PoseSampleHandler onSample() const override { return {}; }
    void setOnSample(PoseSampleHandler) override {}
    CameraDeviceLostHandler onDeviceLost() const override { return {}; }
    void setOnDeviceLost(CameraDeviceLostHandler) override {}
    std::expected<void, CameraStartError> start(const std::optional<std::string>&) override { return {}; }
    void stop() override {}
    void setIdle(bool) override {}
    void setActiveOverride(bool) override {}
    UuidBytes addSampleObserver(PoseSampleHandler) override { return {}; }
    void removeSampleObserver(const UuidBytes&) override {}
};

}  // namespace veltrin
