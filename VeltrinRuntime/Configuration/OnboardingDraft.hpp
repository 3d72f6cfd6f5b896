#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "GazeCore/GazeCalibration.hpp"
#include "PeerLink/LinkDefaults.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"
#include "VeltrinRuntime/Configuration/DraftID.hpp"
#include "VeltrinRuntime/Configuration/DraftPairing.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// The configuration being chosen during onboarding, not yet in force; stored as
// "draft.json" so that an interrupted onboarding resumes where it stopped. Fields are
// stored unchecked (`DraftValidator` judges them).
//
// JSON (sorted keys, absent optionals left out): "schemaVersion", "draftID", "port",
// "calibrationNeedsRestart" and "activeRollbackCalibrationNeedsRestart" always; "role",
// "selectedPeerID" ({"value": UUID}), "selectedEndpointDescription", "manualHost",
// "pairing", "cameraID", "calibration", "inputPermissionOnboardingVersion" when present.
// On reading, a missing "activeRollbackCalibrationNeedsRestart" is false, null counts as
// absent for the optional keys, and unknown keys are ignored; any other failure fails the
// whole draft.
struct OnboardingDraft {
    static constexpr std::int64_t currentSchemaVersion = 1;
    static constexpr std::int64_t currentInputPermissionOnboardingVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    DraftID draftID;
    std::optional<RuntimeRole> role{};
    std::optional<PeerID> selectedPeerID{};
    // Display name of the discovered service the user picked.
    std::optional<std::string> selectedEndpointDescription{};
    // Host name or address the user typed, or the active configuration's peer host.
    std::optional<std::string> manualHost{};
    std::uint16_t port = veltrinDefaultPort;
    std::optional<DraftPairing> pairing{};
    std::optional<std::string> cameraID{};
    std::optional<GazeCalibration> calibration{};
    // The draft's own calibration must be measured again.
    bool calibrationNeedsRestart = false;
    // The display arrangement changed while this draft was open, so the calibration of the
    // still-committed configuration (which cancelling returns to) must be measured again.
    bool activeRollbackCalibrationNeedsRestart = false;
    std::optional<std::int64_t> inputPermissionOnboardingVersion{};

    // Schema 1, a random draft ID, port 48620, nothing else chosen, both flags false.
    static OnboardingDraft fresh();

    // A new draft that starts from a committed configuration: a new random draft ID, its
    // role, expected peer (as the selected peer), peer host (as the manual host), port (0
    // becomes 48620), camera and input-permission version; its pairing as reuseActive when
    // it has both an expected peer and a credential; its calibration, except that a
    // calibration without a camera is dropped and must be measured again. The input mode,
    // the panic shortcut and the committed draft ID are not carried over.
    static OnboardingDraft reconfiguring(const ActiveConfig& active);

    json::Json toJson() const;
    static std::expected<OnboardingDraft, ConfigurationCodingError> fromJson(const json::Json& value);

    // All thirteen fields.
    bool operator==(const OnboardingDraft&) const = default;
};

}  // namespace veltrin
