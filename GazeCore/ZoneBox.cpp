#include "GazeCore/ZoneBox.hpp"

namespace veltrin {

bool ZoneBox::contains(const PoseSample& pose) const {
    // Every comparison with NaN is false, so a NaN component is outside.
    return yawMin <= pose.yawDeg && pose.yawDeg <= yawMax && pitchMin <= pose.pitchDeg &&
           pose.pitchDeg <= pitchMax;
}

json::Json ZoneBox::toJson() const {
    return json::Json{{"yawMin", yawMin}, {"yawMax", yawMax}, {"pitchMin", pitchMin}, {"pitchMax", pitchMax}};
}

std::expected<ZoneBox, CalibrationCodingError> ZoneBox::fromJson(const json::Json& value) {
    using calibration_coding::requireDouble;
    auto yawMin = requireDouble(value, "yawMin");
    if (!yawMin) return std::unexpected(yawMin.error());
    auto yawMax = requireDouble(value, "yawMax");
    if (!yawMax) return std::unexpected(yawMax.error());
    auto pitchMin = requireDouble(value, "pitchMin");
    if (!pitchMin) return std::unexpected(pitchMin.error());
    auto pitchMax = requireDouble(value, "pitchMax");
    if (!pitchMax) return std::unexpected(pitchMax.error());
    return ZoneBox{*yawMin, *yawMax, *pitchMin, *pitchMax};
}

}  // namespace veltrin
