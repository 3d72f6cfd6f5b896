#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"

#include <utility>

#include "Toolkit/Try.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationJsonReading.hpp"

namespace veltrin {

namespace cj = configuration_json;

std::expected<json::Json, ConfigurationCodingError> ActiveConfig::toJson() const {
    json::Json object = json::Json::object();
    object["schemaVersion"] = schemaVersion;
    object["role"] = cj::encodeRole(role);
    if (expectedPeerID) object["expectedPeerID"] = expectedPeerID->toJson();
    if (peerHost) object["peerHost"] = *peerHost;
    object["port"] = port;
    if (cameraID) object["cameraID"] = *cameraID;
    if (calibration) object["calibration"] = calibration->toJson();
    if (credentialID) object["credentialID"] = credentialID->toJson();
    if (committedDraftID) object["committedDraftID"] = committedDraftID->toJson();
    if (schemaVersion == currentSchemaVersion) {
        object["inputMode"] = inputModeToJson(inputMode);
        auto shortcut = panicShortcut.toJson();
        if (!shortcut) {
            return std::unexpected(
                ConfigurationCodingError::invalidValue("panicShortcut", std::string(shortcut.error().description())));
        }
        object["panicShortcut"] = std::move(*shortcut);
        if (inputPermissionOnboardingVersion) {
            object["inputPermissionOnboardingVersion"] = *inputPermissionOnboardingVersion;
        }
    }
    return object;
}

namespace {

std::expected<PanicShortcutPreference, ConfigurationCodingError> decodePanicShortcut(const json::Json& value) {
    auto preference = PanicShortcutPreference::fromJson(value);
    if (preference) return *preference;
    const PanicShortcutCodingError& failure = preference.error();
    ConfigurationCodingError error{ConfigurationCodingError::Kind::dataCorrupted, {}, {}};
    switch (failure.kind) {
        case PanicShortcutCodingError::Kind::keyNotFound: error.kind = ConfigurationCodingError::Kind::keyNotFound; break;
        case PanicShortcutCodingError::Kind::typeMismatch: error.kind = ConfigurationCodingError::Kind::typeMismatch; break;
        case PanicShortcutCodingError::Kind::invalidValue:
        case PanicShortcutCodingError::Kind::dataCorrupted: error.text = std::string(failure.text); break;
    }
    if (!failure.key.empty()) error.codingPath.emplace_back(failure.key);
    return std::unexpected(std::move(error));
}

}  // namespace

std::expected<ActiveConfig, ConfigurationCodingError> ActiveConfig::fromJson(const json::Json& value) {
    VELTRIN_CHECK(cj::requireObject(value));
    ActiveConfig config;
    VELTRIN_TRY(config.schemaVersion, cj::readRequired(value, "schemaVersion", json::readInt64));
    VELTRIN_TRY(config.role, cj::decodeRequired(value, "role", cj::decodeRole));
    VELTRIN_TRY(config.expectedPeerID, cj::decodeOptional(value, "expectedPeerID", cj::decodePeerID));
    VELTRIN_TRY(config.peerHost, cj::readOptional(value, "peerHost", json::readString));
    VELTRIN_TRY(config.port, cj::readRequired(value, "port", json::readUnsigned<std::uint16_t>));
    VELTRIN_TRY(config.cameraID, cj::readOptional(value, "cameraID", json::readString));
    VELTRIN_TRY(config.calibration, cj::decodeOptional(value, "calibration", cj::decodeCalibration));
    VELTRIN_TRY(config.credentialID, cj::decodeOptional(value, "credentialID", CredentialID::fromJson));
    VELTRIN_TRY(config.committedDraftID, cj::decodeOptional(value, "committedDraftID", DraftID::fromJson));
    VELTRIN_TRY(config.inputPermissionOnboardingVersion,
                cj::readOptional(value, "inputPermissionOnboardingVersion", json::readInt64));

    switch (config.schemaVersion) {
        case currentSchemaVersion: {
            VELTRIN_TRY(config.inputMode, cj::decodeRequired(value, "inputMode", inputModeFromJson));
            VELTRIN_TRY(config.panicShortcut, cj::decodeRequired(value, "panicShortcut", decodePanicShortcut));
            break;
        }
        case olderSchemaVersion:
            config.inputMode = InputMode::rovori;
            config.panicShortcut = PanicShortcutPreference::defaultValue();
            break;
        default:
            return std::unexpected(
                ConfigurationCodingError::dataCorrupted("schemaVersion", std::string(unsupportedSchemaText)));
    }
    return config;
}

}  // namespace veltrin
