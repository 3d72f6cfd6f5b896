#pragma once

#include <cstdint>
#include <string>

namespace veltrin {

// The system settings the views point the person to. This system has none of those panes
// to open, so what counts is the instruction: where a person goes to do it by hand.
struct SystemSettingsOpener {
    enum class Destination : std::uint8_t { camera, localNetwork, accessibility, injectorAccessibility, loginItems };

    // The fixed sentence shown for a destination.
    static std::string instruction(Destination destination);
};

}  // namespace veltrin
