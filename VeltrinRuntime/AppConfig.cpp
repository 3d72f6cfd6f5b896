#include "VeltrinRuntime/AppConfig.hpp"

#include "Toolkit/Try.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationJsonReading.hpp"

namespace veltrin {

namespace cj = configuration_json;

json::Json AppConfig::toJson() const {
    json::Json object = json::Json::object();
    object["role"] = role;
    if (peerHost) object["peerHost"] = *peerHost;
    object["port"] = port;
    if (cameraID) object["cameraID"] = *cameraID;
    if (calibration) object["calibration"] = calibration->toJson();
    return object;
}

std::expected<AppConfig, ConfigurationCodingError> AppConfig::fromJson(const json::Json& value) {
    VELTRIN_CHECK(cj::requireObject(value));
    AppConfig config;
    VELTRIN_TRY(config.role, cj::readRequired(value, "role", json::readString));
    VELTRIN_TRY(config.peerHost, cj::readOptional(value, "peerHost", json::readString));
    VELTRIN_TRY(config.port, cj::readRequired(value, "port", json::readUnsigned<std::uint16_t>));
    VELTRIN_TRY(config.cameraID, cj::readOptional(value, "cameraID", json::readString));
    VELTRIN_TRY(config.calibration, cj::decodeOptional(value, "calibration", cj::decodeCalibration));
    return config;
}

}  // namespace veltrin
