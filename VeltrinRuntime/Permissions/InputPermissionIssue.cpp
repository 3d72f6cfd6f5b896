#include "VeltrinRuntime/Permissions/InputPermissionIssue.hpp"

namespace veltrin {

std::string_view rawValue(InputPermissionIssue issue) {
    using enum InputPermissionIssue;
    switch (issue) {
        case ambiguousDenial: return "ambiguousDenial";
        case explicitManagedPolicy: return "explicitManagedPolicy";
        case requiresLoginItemApproval: return "requiresLoginItemApproval";
        case helperNotFound: return "helperNotFound";
        case helperUnavailable: return "helperUnavailable";
        case peerConnectionUnavailable: return "peerConnectionUnavailable";
        case motionLaneUnavailable: return "motionLaneUnavailable";
        case postEventFailed: return "postEventFailed";
        case captureProbeFailed: return "captureProbeFailed";
        case captureTapStartFailed: return "captureTapStartFailed";
        case captureProbeNotObserved: return "captureProbeNotObserved";
        case selfTestFailed: return "selfTestFailed";
        case cleanupUncertain: return "cleanupUncertain";
        case featureUnavailable: return "featureUnavailable";
        case operationInProgress: return "operationInProgress";
        case operationCancelled: return "operationCancelled";
        case persistenceFailed: return "persistenceFailed";
        case configurationUnavailable: return "configurationUnavailable";
    }
    return "featureUnavailable";
}

std::optional<InputPermissionIssue> inputPermissionIssueFromRawValue(std::string_view raw) {
    for (const auto issue : allInputPermissionIssues) {
        if (rawValue(issue) == raw) return issue;
    }
    return std::nullopt;
}

}  // namespace veltrin
