#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

#include <utility>

#include "Toolkit/Try.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationJsonReading.hpp"

namespace veltrin {

namespace cj = configuration_json;

OnboardingDraft OnboardingDraft::fresh() { return OnboardingDraft{.draftID = DraftID::random()}; }

OnboardingDraft OnboardingDraft::reconfiguring(const ActiveConfig& active) {
    OnboardingDraft draft{.draftID = DraftID::random()};
    draft.role = active.role;
    draft.selectedPeerID = active.expectedPeerID;
    draft.manualHost = active.peerHost;
    draft.port = active.port == 0 ? veltrinDefaultPort : active.port;
    if (active.expectedPeerID && active.credentialID) {
        draft.pairing = DraftPairing::reuseActive(*active.expectedPeerID, *active.credentialID);
    }
    draft.cameraID = active.cameraID;
    if (!active.cameraID && active.calibration) {
        draft.calibrationNeedsRestart = true;
    } else {
        draft.calibration = active.calibration;
    }
    draft.inputPermissionOnboardingVersion = active.inputPermissionOnboardingVersion;
    return draft;
}

json::Json OnboardingDraft::toJson() const {
    json::Json object = json::Json::object();
    object["schemaVersion"] = schemaVersion;
    object["draftID"] = draftID.toJson();
    if (role) object["role"] = cj::encodeRole(*role);
    if (selectedPeerID) object["selectedPeerID"] = selectedPeerID->toJson();
    if (selectedEndpointDescription) object["selectedEndpointDescription"] = *selectedEndpointDescription;
    if (manualHost) object["manualHost"] = *manualHost;
    object["port"] = port;
    if (pairing) object["pairing"] = pairing->toJson();
    if (cameraID) object["cameraID"] = *cameraID;
    if (calibration) object["calibration"] = calibration->toJson();
    object["calibrationNeedsRestart"] = calibrationNeedsRestart;
    object["activeRollbackCalibrationNeedsRestart"] = activeRollbackCalibrationNeedsRestart;
    if (inputPermissionOnboardingVersion) object["inputPermissionOnboardingVersion"] = *inputPermissionOnboardingVersion;
    return object;
}

std::expected<OnboardingDraft, ConfigurationCodingError> OnboardingDraft::fromJson(const json::Json& value) {
    VELTRIN_CHECK(cj::requireObject(value));
    VELTRIN_TRY(const std::int64_t schemaVersion, cj::readRequired(value, "schemaVersion", json::readInt64));
    VELTRIN_TRY(DraftID draftID, cj::decodeRequired(value, "draftID", DraftID::fromJson));
    OnboardingDraft draft{.schemaVersion = schemaVersion, .draftID = std::move(draftID)};
    VELTRIN_TRY(draft.role, cj::decodeOptional(value, "role", cj::decodeRole));
    VELTRIN_TRY(draft.selectedPeerID, cj::decodeOptional(value, "selectedPeerID", cj::decodePeerID));
    VELTRIN_TRY(draft.selectedEndpointDescription, cj::readOptional(value, "selectedEndpointDescription", json::readString));
    VELTRIN_TRY(draft.manualHost, cj::readOptional(value, "manualHost", json::readString));
    VELTRIN_TRY(draft.port, cj::readRequired(value, "port", json::readUnsigned<std::uint16_t>));
    VELTRIN_TRY(draft.pairing, cj::decodeOptional(value, "pairing", DraftPairing::fromJson));
    VELTRIN_TRY(draft.cameraID, cj::readOptional(value, "cameraID", json::readString));
    VELTRIN_TRY(draft.calibration, cj::decodeOptional(value, "calibration", cj::decodeCalibration));
    VELTRIN_TRY(draft.calibrationNeedsRestart, cj::readRequired(value, "calibrationNeedsRestart", json::readBool));
    VELTRIN_TRY(const auto rollback, cj::readOptional(value, "activeRollbackCalibrationNeedsRestart", json::readBool));
    draft.activeRollbackCalibrationNeedsRestart = rollback.value_or(false);
    VELTRIN_TRY(draft.inputPermissionOnboardingVersion,
                cj::readOptional(value, "inputPermissionOnboardingVersion", json::readInt64));
    return draft;
}

}  // namespace veltrin
