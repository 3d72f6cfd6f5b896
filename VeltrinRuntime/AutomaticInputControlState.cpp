#include "VeltrinRuntime/AutomaticInputControlState.hpp"

#include <array>

namespace veltrin {

namespace {
constexpr std::array<AutomaticInputControlState, 4> allAutomaticInputControlStates{
    AutomaticInputControlState::off, AutomaticInputControlState::arming, AutomaticInputControlState::active,
    AutomaticInputControlState::paused};
}  // namespace

std::string_view rawValue(AutomaticInputControlState state) {
    switch (state) {
        case AutomaticInputControlState::off: return "off";
        case AutomaticInputControlState::arming: return "arming";
        case AutomaticInputControlState::active: return "active";
        case AutomaticInputControlState::paused: return "paused";
    }
    return "off";
}

std::optional<AutomaticInputControlState> automaticInputControlStateFromRawValue(std::string_view raw) {
    for (AutomaticInputControlState state : allAutomaticInputControlStates) {
        if (rawValue(state) == raw) return state;
    }
    return std::nullopt;
}

}  // namespace veltrin
