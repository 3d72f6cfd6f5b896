#pragma once

#include "GazeCore/CalibrationCoding.hpp"
#include "GazeCore/PoseSample.hpp"
#include "Toolkit/Json.hpp"

#include <expected>

namespace veltrin {

// An axis-aligned box of yaw and pitch angles, in degrees.
struct ZoneBox {
    double yawMin = 0;
    double yawMax = 0;
    double pitchMin = 0;
    double pitchMax = 0;

    friend bool operator==(const ZoneBox&, const ZoneBox&) = default;

    // Edges belong to the box; a pose with a NaN component lies in no box.
    bool contains(const PoseSample& pose) const;

    // {"pitchMax", "pitchMin", "yawMax", "yawMin"}, all required.
    json::Json toJson() const;
    static std::expected<ZoneBox, CalibrationCodingError> fromJson(const json::Json& value);
};

}  // namespace veltrin
