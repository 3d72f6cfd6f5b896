#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VeltrinRuntime/Input/HelperSupervision.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionIssue.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// Why the wizard's input-control activation did not end with control prepared; its text is
// the one the wizard shows.
struct InputControlPresentationError {
    // This computer kept the input: the issue that stood in the way, for the draft's role.
    struct RemainedRovori {
        InputPermissionIssue issue;
        std::optional<RuntimeRole> role;
        HelperSupervision supervision = HelperSupervision::userManager;
        bool operator==(const RemainedRovori&) const = default;
    };
    // Control cannot be prepared in this build.
    struct FeatureDisabled {
        bool operator==(const FeatureDisabled&) const = default;
    };

    std::variant<RemainedRovori, FeatureDisabled> value;

    static InputControlPresentationError remainedRovori(
        InputPermissionIssue issue, std::optional<RuntimeRole> role,
        HelperSupervision supervision = HelperSupervision::userManager) {
        return {RemainedRovori{issue, role, supervision}};
    }
    static InputControlPresentationError featureDisabled() { return {FeatureDisabled{}}; }

    bool operator==(const InputControlPresentationError&) const = default;
};

std::string_view description(const InputControlPresentationError& error);
std::optional<std::string> localizedDescription(const InputControlPresentationError& error);

}  // namespace veltrin
