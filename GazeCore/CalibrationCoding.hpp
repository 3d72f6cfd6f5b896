#pragma once

#include "Toolkit/Json.hpp"

#include <expected>
#include <optional>
#include <string_view>
#include <variant>

namespace veltrin {

// Why a stored gaze or layout value could not be read back: the text is not JSON, a
// required key is missing, or a value has the wrong type.
enum class CalibrationCodingError {
    invalidJson,
    keyNotFound,
    typeMismatch,
};

std::string_view description(CalibrationCodingError error);

namespace calibration_coding {

// Strict member readers: a missing key gives keyNotFound, a value of another type
// (or a non-finite or out-of-range number) gives typeMismatch.
std::expected<double, CalibrationCodingError> requireDouble(const json::Json& object, std::string_view key);
std::expected<bool, CalibrationCodingError> requireBool(const json::Json& object, std::string_view key);
std::expected<std::string, CalibrationCodingError> requireString(const json::Json& object, std::string_view key);
std::expected<const json::Json*, CalibrationCodingError> requireObject(const json::Json& object, std::string_view key);
std::expected<const json::Json*, CalibrationCodingError> requireArray(const json::Json& object, std::string_view key);

}  // namespace calibration_coding

}  // namespace veltrin
