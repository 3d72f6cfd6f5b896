#include "GazeCore/GazeClass.hpp"

namespace veltrin {

std::string_view rawValue(GazeClass cls) {
    switch (cls) {
        case GazeClass::myScreens: return "myScreens";
        case GazeClass::notMyScreens: return "notMyScreens";
        case GazeClass::neutral: return "neutral";
    }
    return "neutral";
}

std::string_view description(GazeClass cls) { return rawValue(cls); }

std::optional<GazeClass> gazeClassFromRawValue(std::string_view text) {
    for (GazeClass cls : {GazeClass::myScreens, GazeClass::notMyScreens, GazeClass::neutral}) {
        if (rawValue(cls) == text) return cls;
    }
    return std::nullopt;
}

}  // namespace veltrin
