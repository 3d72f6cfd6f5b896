#pragma once

#include "GazeCore/CalibrationLayout.hpp"
#include "GazeCore/ZoneBox.hpp"
#include "Toolkit/Json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

// The fitted calibration: the box of all of this computer's screens, the neutral (keyboard)
// box, one box per display in the order the plan visited them (empty for a calibration
// fitted without a plan), and the layout it was made for.
struct GazeCalibration {
    ZoneBox myScreens;
    ZoneBox neutral;
    std::vector<ZoneBox> myScreenRegions;
    std::optional<CalibrationLayout> layout;

    friend bool operator==(const GazeCalibration&, const GazeCalibration&) = default;

    // {"layout" (only when present), "myScreenRegions" (always, [] when empty),
    //  "myScreens", "neutral"}
    json::Json toJson() const;
    // "myScreens" and "neutral" are required; a missing "myScreenRegions" reads as the
    // empty list and a missing "layout" as none; a stored layout is validated again.
    static std::expected<GazeCalibration, CalibrationDecodeError> fromJson(const json::Json& value);

    // Compact text with sorted keys; refuses non-finite numbers.
    std::expected<std::string, json::JsonWriteError> encode() const;
    static std::expected<GazeCalibration, CalibrationDecodeError> decode(std::string_view text);
};

}  // namespace veltrin
