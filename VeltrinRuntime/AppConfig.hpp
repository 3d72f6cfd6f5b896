#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "GazeCore/GazeCalibration.hpp"
#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"

namespace veltrin {

// The unversioned configuration of older installations: "config.json" without a
// "schemaVersion" key. Read only so that it can be migrated to the active configuration.
// JSON: "role" (any text; the migration checks it) and "port" required; "peerHost",
// "cameraID" and "calibration" left out when absent (null reads as absent); other keys ignored.
struct AppConfig {
    std::string role;
    std::optional<std::string> peerHost{};
    std::uint16_t port = 0;
    std::optional<std::string> cameraID{};
    std::optional<GazeCalibration> calibration{};

    json::Json toJson() const;
    static std::expected<AppConfig, ConfigurationCodingError> fromJson(const json::Json& value);

    bool operator==(const AppConfig&) const = default;
};

}  // namespace veltrin
