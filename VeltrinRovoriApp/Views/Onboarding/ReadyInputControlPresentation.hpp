#pragma once

#include <optional>
#include <string>

#include "VeltrinRuntime/Input/HelperSupervision.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationState.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// What the last wizard step says about input control: the "Control de entrada" row and the
// title of the start-control button. A value computed from its inputs each time.
struct ReadyInputControlPresentation {
    std::string value;
    std::string detail;
    std::string systemImage;
    std::string actionTitle;

    ReadyInputControlPresentation(const InputControlPreparationState& state, std::optional<RuntimeRole> role,
                                  HelperSupervision supervision = HelperSupervision::userManager);

    bool operator==(const ReadyInputControlPresentation&) const = default;
};

}  // namespace veltrin
