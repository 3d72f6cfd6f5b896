#include "GazeCore/PoseSample.hpp"

namespace veltrin {

json::Json PoseSample::toJson() const {
    return json::Json{{"yawDeg", yawDeg}, {"pitchDeg", pitchDeg}};
}

std::expected<PoseSample, CalibrationCodingError> PoseSample::fromJson(const json::Json& value) {
    auto yaw = calibration_coding::requireDouble(value, "yawDeg");
    if (!yaw) return std::unexpected(yaw.error());
    auto pitch = calibration_coding::requireDouble(value, "pitchDeg");
    if (!pitch) return std::unexpected(pitch.error());
    return PoseSample{*yaw, *pitch};
}

}  // namespace veltrin
