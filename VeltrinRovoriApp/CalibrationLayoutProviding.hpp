#pragma once

#include <expected>
#include <optional>
#include <variant>

#include "GazeCore/CalibrationLayout.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetectionError.hpp"

namespace veltrin {

// A failed reading: why the displays gave none, or the layout's own validation error.
using CalibrationLayoutReadError = std::variant<CalibrationLayoutDetectionError, CalibrationLayoutError>;

// Reads the live display layout. Called on the main executor only.
class CalibrationLayoutProviding {
public:
    virtual ~CalibrationLayoutProviding() = default;

    // A fresh reading; keeps `previous`'s camera placement when the displays are the same.
    virtual std::expected<CalibrationLayout, CalibrationLayoutReadError> currentLayout(
        const std::optional<CalibrationLayout>& previous) = 0;
};

}  // namespace veltrin
