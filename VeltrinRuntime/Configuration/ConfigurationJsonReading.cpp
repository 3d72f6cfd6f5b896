#include "VeltrinRuntime/Configuration/ConfigurationJsonReading.hpp"

#include <cctype>
#include <string>
#include <variant>

namespace veltrin::configuration_json {

std::expected<void, Error> requireObject(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(Error::typeMismatch());
    return {};
}

const json::Json* optionalMember(const json::Json& object, std::string_view key) {
    const json::Json* member = json::member(object, key);
    if (!member || member->is_null()) return nullptr;
    return member;
}

std::expected<const json::Json*, Error> requiredMember(const json::Json& object, std::string_view key) {
    const json::Json* member = json::member(object, key);
    if (!member) return std::unexpected(Error::keyNotFound(key));
    if (member->is_null()) return std::unexpected(Error::valueNotFound(key));
    return member;
}

std::expected<RuntimeRole, Error> decodeRole(const json::Json& value) {
    const auto text = json::readString(value);
    if (!text) return std::unexpected(Error::typeMismatch());
    const auto role = runtimeRoleFromRawValue(*text);
    if (!role) return std::unexpected(Error::dataCorrupted({}, "unknown RuntimeRole value: " + *text));
    return *role;
}

json::Json encodeRole(RuntimeRole role) { return json::Json(std::string(rawValue(role))); }

std::expected<PeerID, Error> decodePeerID(const json::Json& value) {
    if (!value.is_object()) return std::unexpected(Error::typeMismatch());
    auto id = PeerID::fromJson(value);
    if (id) return std::move(*id);
    const PeerIDDecodingError& failure = id.error();
    switch (failure.kind) {
        case PeerIDDecodingError::Kind::keyNotFound: return std::unexpected(Error::keyNotFound("value"));
        case PeerIDDecodingError::Kind::typeMismatch: return std::unexpected(Error::typeMismatch("value"));
        case PeerIDDecodingError::Kind::dataCorrupted:
            return std::unexpected(Error::dataCorrupted("value", failure.description()));
    }
    return std::unexpected(Error::dataCorrupted("value", failure.description()));
}

std::expected<GazeCalibration, Error> decodeCalibration(const json::Json& value) {
    auto calibration = GazeCalibration::fromJson(value);
    if (calibration) return std::move(*calibration);
    if (const auto* coding = std::get_if<CalibrationCodingError>(&calibration.error())) {
        switch (*coding) {
            case CalibrationCodingError::keyNotFound: return std::unexpected(Error::keyNotFound({}));
            case CalibrationCodingError::typeMismatch: return std::unexpected(Error::typeMismatch());
            case CalibrationCodingError::invalidJson: break;
        }
    }
    return std::unexpected(Error::dataCorrupted({}, std::string(description(calibration.error()))));
}

std::expected<UuidBytes, Error> decodeUuid(const json::Json& value) {
    const auto text = json::readString(value);
    if (!text) return std::unexpected(Error::typeMismatch());
    const auto uuid = parseUuid(*text);
    if (!uuid) return std::unexpected(Error::dataCorrupted({}, "invalid UUID string: " + *text));
    return *uuid;
}

json::Json encodeUppercaseUuid(const UuidBytes& uuid) {
    std::string text = formatUuid(uuid);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return json::Json(std::move(text));
}

}  // namespace veltrin::configuration_json
