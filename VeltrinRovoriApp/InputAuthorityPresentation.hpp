#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "VeltrinRuntime/Input/HelperSupervision.hpp"
#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionIssue.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// Who holds keyboard and mouse, seen from this computer.
enum class InputOwnerPresentation : std::uint8_t { thisComputer, workComputer, personalComputer, indeterminate };

// The phase of input control the user is shown.
enum class InputControlPhasePresentation : std::uint8_t {
    simulation,
    preparing,
    active,
    returningToHost,
    pausedHost,
    cleanupUncertain,
};

// The five links of the input path, in the order the health list shows them.
enum class InputHealthItemID : std::uint8_t { capture, injector, selfTest, motionLane, lease };
inline constexpr std::array<InputHealthItemID, 5> allInputHealthItemIDs{
    InputHealthItemID::capture, InputHealthItemID::injector, InputHealthItemID::selfTest,
    InputHealthItemID::motionLane, InputHealthItemID::lease};
// The case name.
std::string_view rawValue(InputHealthItemID id);

// One row of the health list. `systemImage` names a symbol image; it stays data.
struct InputHealthItemPresentation {
    InputHealthItemID id = InputHealthItemID::capture;
    std::string title;
    std::string value;
    std::string detail;
    std::string systemImage;
    bool isLoading = false;
    bool operator==(const InputHealthItemPresentation&) const = default;
};

// Which computer holds input, in which phase, why it came back and how healthy the path is.
struct InputAuthorityPresentation {
    InputOwnerPresentation owner = InputOwnerPresentation::indeterminate;
    InputControlPhasePresentation phase = InputControlPhasePresentation::simulation;
    std::string transition;
    std::optional<std::string> safetyCause;
    std::array<InputHealthItemPresentation, 5> health;

    // "Teclado y ratón: " and the owner's name.
    std::string headline() const;
    // Headline, phase title, transition and cause as sentences, each ending in one period.
    std::string accessibilitySummary() const;

    bool operator==(const InputAuthorityPresentation&) const = default;
};

// The owner's name ("Este equipo", ...).
std::string_view ownerTitle(InputOwnerPresentation owner);
// The phase's title ("Control activo", ...).
std::string_view phaseTitle(InputControlPhasePresentation phase);
// The phase's symbol ("checkmark.shield", ...).
std::string_view phaseSystemImage(InputControlPhasePresentation phase);

// What an input-permission issue asks of the user; the role words the cleanup case.
struct InputControlIssuePresentation {
    // `supervision` is what keeps this computer's helper running, for the personal computer's
    // helper issues.
    static std::string_view detail(InputPermissionIssue issue, std::optional<RuntimeRole> role,
                                   HelperSupervision supervision = HelperSupervision::userManager);
};

// The presentation of one snapshot.
InputAuthorityPresentation makeInputAuthorityPresentation(const RuntimeSnapshot& snapshot);
// Releasing held input is in doubt, flagged by input state or, outside control, by any issue.
bool inputCleanupIsUncertain(const RuntimeSnapshot& snapshot);
std::string_view safetyReasonDescription(SafetyReason reason);
// The cause shown instead of the lock's while this computer's lock stands only until its locker ends.
inline constexpr std::string_view lockRequestedDescription =
    "Este equipo está bloqueado hasta que se cierre el bloqueo de pantalla";
std::array<InputHealthItemPresentation, 5> makeInputHealth(const RuntimeSnapshot& snapshot,
                                                           InputControlPhasePresentation phase);
InputHealthItemPresentation leaseHealthItem(const RuntimeSnapshot& snapshot, InputControlPhasePresentation phase);

}  // namespace veltrin
