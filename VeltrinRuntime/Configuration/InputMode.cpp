#include "VeltrinRuntime/Configuration/InputMode.hpp"

#include <string>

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

json::Json inputModeToJson(InputMode mode) { return json::Json(std::string(rawValue(mode))); }

std::expected<InputMode, ConfigurationCodingError> inputModeFromJson(const json::Json& value) {
    const auto text = json::readString(value);
    if (!text) return std::unexpected(ConfigurationCodingError::typeMismatch());
    const auto mode = inputModeFromRawValue(*text);
    if (!mode) return std::unexpected(ConfigurationCodingError::dataCorrupted({}, "unknown InputMode value: " + *text));
    return *mode;
}

}  // namespace veltrin
