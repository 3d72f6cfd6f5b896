#pragma once

#include "GazeCore/CalibrationGeometry.hpp"
#include "GazeCore/CalibrationLayout.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrin {

// What a calibration target asks the user to look at.
struct CalibrationScreenZone {
    std::string displayID;
    friend bool operator==(const CalibrationScreenZone&, const CalibrationScreenZone&) = default;
};
struct CalibrationKeyboardZone {
    friend bool operator==(const CalibrationKeyboardZone&, const CalibrationKeyboardZone&) = default;
};
using CalibrationTargetZone = std::variant<CalibrationScreenZone, CalibrationKeyboardZone>;

// The place of a target: five anchors on a display, or the keyboard.
enum class CalibrationTargetAnchor {
    upperLeft,
    upperRight,
    centre,
    lowerLeft,
    lowerRight,
    keyboard,
};

// "upperLeft", "upperRight", "centre", "lowerLeft", "lowerRight", "keyboard".
std::string_view rawValue(CalibrationTargetAnchor anchor);
std::optional<CalibrationTargetAnchor> calibrationTargetAnchorFromRawValue(std::string_view text);
// The anchor's (x, y) fractions of a display frame; nothing for the keyboard.
std::optional<std::pair<double, double>> anchorFractions(CalibrationTargetAnchor anchor);

struct CalibrationTarget {
    std::string id;  // "screen:<display id>:<anchor>" or "keyboard"
    CalibrationTargetZone zone;
    CalibrationTargetAnchor anchor = CalibrationTargetAnchor::keyboard;
    std::optional<std::string> displayName;  // absent for the keyboard
    std::optional<CalibrationPoint> point;   // absent for the keyboard
    double settlingDurationMs = 0;  // after the target begins (or is confirmed) before samples count
    double minimumDurationMs = 0;   // collection time needed before the target may complete
    int minimumSamples = 0;         // samples needed before the target may complete

    friend bool operator==(const CalibrationTarget&, const CalibrationTarget&) = default;

    // The zone's display id; absent for the keyboard.
    std::optional<std::string> displayID() const;
    bool isScreen() const { return std::holds_alternative<CalibrationScreenZone>(zone); }
};

// The guided calibration's targets for a layout: five anchors on every display, the
// display nearest the camera first, then the keyboard, always last.
struct CalibrationPlan {
    CalibrationLayout layout;
    std::vector<CalibrationTarget> targets;
    bool requiresExplicitTargetConfirmation = false;

    CalibrationPlan(CalibrationLayout layout, bool requiresExplicitTargetConfirmation);

    friend bool operator==(const CalibrationPlan&, const CalibrationPlan&) = default;

    int screenTargetCount() const;
    int totalTargetCount() const { return static_cast<int>(targets.size()); }
};

}  // namespace veltrin
