#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/SystemSettingsOpener.hpp"
#include "VeltrinRuntime/Input/HelperSupervision.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionIssue.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// What a person does by hand about an input-control preparation issue: the last wizard step
// shows it below the rows, and the model says it after the failure.
struct InputControlRecovery {
    // Where the person fixes the issue: this application's or the helper's access to the
    // graphical session, or the helper's user service (satellite only).
    static std::vector<SystemSettingsOpener::Destination> destinations(std::optional<InputPermissionIssue> issue,
                                                                       std::optional<RuntimeRole> role);
    // The instructions for `issue`, in order; none without one. Where no service manager
    // runs, the helper's user service is replaced by starting it by hand.
    static std::vector<std::string> instructions(std::optional<InputPermissionIssue> issue,
                                                 std::optional<RuntimeRole> role, HelperSupervision supervision,
                                                 const std::filesystem::path& helperProgram);
    // Where no service manager runs: start the helper by hand, from `helperProgram` when known.
    static std::string startByHandInstruction(const std::filesystem::path& helperProgram);
};

}  // namespace veltrin
