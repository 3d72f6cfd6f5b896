#pragma once

#include <cstdint>
#include <vector>

#include "VeltrinRovoriApp/DetectedDisplaySource.hpp"

namespace veltrin {

// One reading of the system's screens: the main display's number, then every screen in
// the order the system lists them.
struct CalibrationScreenReading {
    std::uint32_t mainDisplayNumber = 0;
    std::vector<DetectedDisplaySource> screens;
};

// Where the layout reader gets the screens from (the X server in the program). A source
// that cannot reach the system reports no screens.
class CalibrationScreenSource {
public:
    virtual ~CalibrationScreenSource() = default;
    virtual CalibrationScreenReading readScreens() = 0;
};

}  // namespace veltrin
