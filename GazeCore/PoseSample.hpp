#pragma once

#include "GazeCore/CalibrationCoding.hpp"
#include "Toolkit/Json.hpp"

#include <expected>

namespace veltrin {

// Head pose of one camera frame: yaw and pitch of the largest face, in degrees.
struct PoseSample {
    double yawDeg = 0;
    double pitchDeg = 0;

    friend bool operator==(const PoseSample&, const PoseSample&) = default;

    // {"pitchDeg": …, "yawDeg": …}
    json::Json toJson() const;
    static std::expected<PoseSample, CalibrationCodingError> fromJson(const json::Json& value);
};

}  // namespace veltrin
