#pragma once

#include "GazeCore/CalibrationCameraMount.hpp"
#include "GazeCore/CalibrationCoding.hpp"
#include "GazeCore/CalibrationDisplay.hpp"
#include "GazeCore/CalibrationGeometry.hpp"
#include "Toolkit/Json.hpp"

#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrin {

enum class CalibrationLayoutError {
    noDisplays,
    tooManyDisplays,
    invalidDisplay,
    invalidMainDisplay,
    duplicateDisplay,
    invalidCamera,
};

std::string_view description(CalibrationLayoutError error);

// Reading a stored layout (or a calibration that carries one) fails either in the coder
// or in the layout's own validation.
using CalibrationDecodeError = std::variant<CalibrationCodingError, CalibrationLayoutError>;

std::string_view description(const CalibrationDecodeError& error);

// The arrangement of the computer's displays and its camera. Made only through `make` (and
// decoding, which runs the same checks); the fields stay writable, and a direct write is
// checked again only when the layout is next decoded.
class CalibrationLayout {
public:
    static constexpr int maximumDisplayCount = 16;
    static constexpr double cameraEdgeOffset = 40;

    // Checks, in order: displays present, at most 16, finite camera point, every display
    // with a non-blank id and name and a valid frame, distinct trimmed ids, exactly one
    // main display, and a mount on a known display with a fraction in [0, 1]. With a
    // mount the camera point is the mount's, whatever `camera` says.
    static std::expected<CalibrationLayout, CalibrationLayoutError> make(
        std::vector<CalibrationDisplay> displays, CalibrationPoint camera,
        std::optional<CalibrationCameraMount> cameraMount = std::nullopt);

    std::vector<CalibrationDisplay> displays;  // in the order given, never re-sorted
    CalibrationPoint camera;
    std::optional<CalibrationCameraMount> cameraMount;

    friend bool operator==(const CalibrationLayout&, const CalibrationLayout&) = default;

    // The camera point of a mount at `fraction` (clamped to [0, 1], NaN as 0) on `edge` of
    // the first display with that id, 40 points outside the edge; nothing for an unknown id.
    std::optional<CalibrationPoint> cameraPoint(std::string_view displayID, CalibrationCameraEdge edge,
                                                double fraction) const;

    // Moves the camera to `mount` when its fraction lies in [0, 1] and its display is
    // known; returns false and changes nothing otherwise.
    bool updateCameraMount(const CalibrationCameraMount& mount);

    // {"camera", "cameraMount" (only when present), "displays"}
    json::Json toJson() const;
    static std::expected<CalibrationLayout, CalibrationDecodeError> fromJson(const json::Json& value);

private:
    CalibrationLayout() = default;
};

}  // namespace veltrin
