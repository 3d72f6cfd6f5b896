#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"

namespace veltrin {

// The persisted choice between measuring only and really switching input.
enum class InputMode : std::uint8_t {
    rovori,   // "rovori": decisions are measured and journalled, nothing is moved
    control,  // "control": decisions move input to the satellite
};

inline constexpr std::array<InputMode, 2> allInputModes{InputMode::rovori, InputMode::control};

// The stored text, which is also the case name.
std::string_view rawValue(InputMode mode);
std::string_view description(InputMode mode);
// Nothing for any text other than "rovori" and "control".
std::optional<InputMode> inputModeFromRawValue(std::string_view raw);

// JSON: the stored text. Reading refuses anything else: a non-string is a typeMismatch,
// another text (also "Control") dataCorrupted.
json::Json inputModeToJson(InputMode mode);
std::expected<InputMode, ConfigurationCodingError> inputModeFromJson(const json::Json& value);

}  // namespace veltrin
