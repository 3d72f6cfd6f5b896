#pragma once

#include <optional>
#include <string_view>

namespace veltrin {

// What one pose sample looks at: this computer's screens, the other computer, or the neutral zone
// (the keyboard).
enum class GazeClass {
    myScreens,
    notMyScreens,
    neutral,
};

// "myScreens", "notMyScreens", "neutral".
std::string_view rawValue(GazeClass cls);
std::string_view description(GazeClass cls);
// Any other text gives no class.
std::optional<GazeClass> gazeClassFromRawValue(std::string_view text);

}  // namespace veltrin
