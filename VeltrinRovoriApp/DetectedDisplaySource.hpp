#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "GazeCore/CalibrationGeometry.hpp"

namespace veltrin {

// What the system reports of one screen, before it is checked.
struct DetectedDisplaySource {
    // The monitor's model, for a person to read; empty when the system knows none.
    std::string name;
    // Global display space, y up (docs/ARCHITECTURE.md, "Display geometry").
    CalibrationRect frame;
    std::optional<std::uint32_t> displayNumber;
    // Kept exactly as the system gave it: neither trimmed nor case-folded.
    std::optional<std::string> stableIdentifier;

    friend bool operator==(const DetectedDisplaySource&, const DetectedDisplaySource&) = default;
};

}  // namespace veltrin
