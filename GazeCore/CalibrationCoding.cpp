#include "GazeCore/CalibrationCoding.hpp"

namespace veltrin {

std::string_view description(CalibrationCodingError error) {
    switch (error) {
        case CalibrationCodingError::invalidJson: return "invalidJson";
        case CalibrationCodingError::keyNotFound: return "keyNotFound";
        case CalibrationCodingError::typeMismatch: return "typeMismatch";
    }
    return "invalidJson";
}

namespace calibration_coding {

namespace {

std::expected<const json::Json*, CalibrationCodingError> find(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(CalibrationCodingError::typeMismatch);
    const json::Json* m = json::member(object, key);
    if (!m) return std::unexpected(CalibrationCodingError::keyNotFound);
    return m;
}

}  // namespace

std::expected<double, CalibrationCodingError> requireDouble(const json::Json& object, std::string_view key) {
    auto m = find(object, key);
    if (!m) return std::unexpected(m.error());
    auto v = json::readDouble(**m);
    if (!v) return std::unexpected(CalibrationCodingError::typeMismatch);
    return *v;
}

std::expected<bool, CalibrationCodingError> requireBool(const json::Json& object, std::string_view key) {
    auto m = find(object, key);
    if (!m) return std::unexpected(m.error());
    auto v = json::readBool(**m);
    if (!v) return std::unexpected(CalibrationCodingError::typeMismatch);
    return *v;
}

std::expected<std::string, CalibrationCodingError> requireString(const json::Json& object, std::string_view key) {
    auto m = find(object, key);
    if (!m) return std::unexpected(m.error());
    auto v = json::readString(**m);
    if (!v) return std::unexpected(CalibrationCodingError::typeMismatch);
    return std::move(*v);
}

std::expected<const json::Json*, CalibrationCodingError> requireObject(const json::Json& object, std::string_view key) {
    auto m = find(object, key);
    if (!m) return std::unexpected(m.error());
    if (!(*m)->is_object()) return std::unexpected(CalibrationCodingError::typeMismatch);
    return *m;
}

std::expected<const json::Json*, CalibrationCodingError> requireArray(const json::Json& object, std::string_view key) {
    auto m = find(object, key);
    if (!m) return std::unexpected(m.error());
    if (!(*m)->is_array()) return std::unexpected(CalibrationCodingError::typeMismatch);
    return *m;
}

}  // namespace calibration_coding

}  // namespace veltrin
