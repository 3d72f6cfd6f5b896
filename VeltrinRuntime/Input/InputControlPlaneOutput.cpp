#include "VeltrinRuntime/Input/InputControlPlaneOutput.hpp"

#include <string>

namespace veltrin {

std::string InputControlPlaneOutput::description() const {
    switch (kind()) {
        case Case::send: return "send(" + std::string(std::get<Send>(value).message.description()) + ")";
        case Case::hostRoute: return "hostRoute";
        case Case::satelliteHelper:
            return std::get<SatelliteHelper>(value).intent.kind() == SatelliteHelperIntent::Case::arm
                       ? "satelliteHelper(arm)"
                       : "satelliteHelper(close)";
        case Case::cursor: return "cursor(" + std::string(std::get<Cursor>(value).intent.description()) + ")";
        case Case::transition: return "transition";
        case Case::closeLink:
            return "closeLink(" + std::string(veltrin::description(std::get<CloseLink>(value).reason)) + ")";
    }
    return "unknown";
}

}  // namespace veltrin
