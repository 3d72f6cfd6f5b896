#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// Why a permission or preparation gate fails. Stored as its case name.
enum class InputPermissionIssue : std::uint8_t {
    ambiguousDenial,            // posting is refused and no managed policy explains it
    explicitManagedPolicy,      // posting is refused by an explicit managed policy
    requiresLoginItemApproval,  // the helper's login item waits for the user's approval
    helperNotFound,             // the service manager does not find the helper
    helperUnavailable,          // the helper cannot be reached, is incompatible or failed to register
    peerConnectionUnavailable,  // no input session to take network evidence from
    motionLaneUnavailable,      // the motion lane is not ready, or its evidence is too old
    postEventFailed,            // an event post failed
    captureProbeFailed,         // the capture probe could not be built
    captureTapStartFailed,      // the capture probe's tap did not start
    captureProbeNotObserved,    // the capture probe was posted but never seen by the tap
    selfTestFailed,             // the helper's self-test failed or is not fresh
    cleanupUncertain,           // the injector client cannot vouch that held input was released
    featureUnavailable,         // not available in this configuration, or a failing gate names no issue
    operationInProgress,        // another check, preparation or registration is running
    operationCancelled,         // the operation was invalidated or superseded while it ran
    persistenceFailed,          // storing control mode failed, or stored something unexpected
    configurationUnavailable,   // the request names no role
};

inline constexpr std::array<InputPermissionIssue, 18> allInputPermissionIssues{
    InputPermissionIssue::ambiguousDenial,       InputPermissionIssue::explicitManagedPolicy,
    InputPermissionIssue::requiresLoginItemApproval, InputPermissionIssue::helperNotFound,
    InputPermissionIssue::helperUnavailable,     InputPermissionIssue::peerConnectionUnavailable,
    InputPermissionIssue::motionLaneUnavailable, InputPermissionIssue::postEventFailed,
    InputPermissionIssue::captureProbeFailed,    InputPermissionIssue::captureTapStartFailed,
    InputPermissionIssue::captureProbeNotObserved, InputPermissionIssue::selfTestFailed,
    InputPermissionIssue::cleanupUncertain,      InputPermissionIssue::featureUnavailable,
    InputPermissionIssue::operationInProgress,   InputPermissionIssue::operationCancelled,
    InputPermissionIssue::persistenceFailed,     InputPermissionIssue::configurationUnavailable};

// The stored text, which is the case name.
std::string_view rawValue(InputPermissionIssue issue);
// Exactly one of the case names; nothing for any other text (letter case included).
std::optional<InputPermissionIssue> inputPermissionIssueFromRawValue(std::string_view raw);

}  // namespace veltrin
