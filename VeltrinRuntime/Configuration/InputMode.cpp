#include "VeltrinRuntime/Configuration/InputMode.hpp"

namespace veltrin {

std::string_view rawValue(InputMode mode) {
    switch (mode) {
        case InputMode::rovori: return "rovori";
        case InputMode::control: return "control";
    }
    return "rovori";
}

std::string_view description(InputMode mode) { return rawValue(mode); }

std::optional<InputMode> inputModeFromRawValue(std::string_view raw) {
    for (InputMode mode : allInputModes) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

}  // namespace veltrin
