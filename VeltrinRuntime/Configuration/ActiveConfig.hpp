#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "GazeCore/GazeCalibration.hpp"
#include "PeerLink/LinkDefaults.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/DraftID.hpp"
#include "VeltrinRuntime/Configuration/InputMode.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// The committed configuration of this computer, in force while it measures or controls
// input; stored as "config.json". Schema 3 is the layout in force; schema 2 is the older
// layout, read so that it can be migrated. Fields are stored unchecked.
//
// JSON (sorted keys, absent optionals left out): "schemaVersion", "role", "port" always;
// "expectedPeerID" ({"value": UUID}), "peerHost", "cameraID", "calibration",
// "credentialID", "committedDraftID" when present; schema 3 adds "inputMode",
// "panicShortcut" and, when present, "inputPermissionOnboardingVersion", which schema 2
// neither writes nor (the first two) reads. On reading, null counts as absent for the
// optional keys and unknown keys are ignored.
struct ActiveConfig {
    static constexpr std::int64_t currentSchemaVersion = 3;
    static constexpr std::int64_t olderSchemaVersion = 2;
    static constexpr std::string_view unsupportedSchemaText = "unsupported active-config schema";

    std::int64_t schemaVersion = currentSchemaVersion;
    RuntimeRole role = RuntimeRole::host;
    std::optional<PeerID> expectedPeerID{};
    std::optional<std::string> peerHost{};
    std::uint16_t port = veltrinDefaultPort;
    std::optional<std::string> cameraID{};
    std::optional<GazeCalibration> calibration{};
    std::optional<CredentialID> credentialID{};
    std::optional<DraftID> committedDraftID{};
    InputMode inputMode = InputMode::rovori;
    PanicShortcutPreference panicShortcut = PanicShortcutPreference::defaultValue();
    std::optional<std::int64_t> inputPermissionOnboardingVersion{};

    // Fails only with an invalid panic shortcut ("invalid panic shortcut", reported at
    // "panicShortcut") while the schema is 3.
    std::expected<json::Json, ConfigurationCodingError> toJson() const;

    // Reads every key of both layouts first (so a missing role is reported before a bad
    // version), then by the schema: 3 reads "inputMode" and "panicShortcut"; 2 takes
    // rovori and the default shortcut; any other version is dataCorrupted at
    // "schemaVersion" with "unsupported active-config schema".
    static std::expected<ActiveConfig, ConfigurationCodingError> fromJson(const json::Json& value);

    // All twelve fields.
    bool operator==(const ActiveConfig&) const = default;
};

}  // namespace veltrin
