#include "VeltrinRuntime/Permissions/InputControlPreparationRequest.hpp"

namespace veltrin {

bool InputControlPreparationRequest::alreadyControlsInput() const {
    const auto* active = std::get_if<Active>(&value);
    return active && active->config.inputMode == InputMode::control;
}

std::optional<RuntimeRole> InputControlPreparationRequest::role() const {
    if (const auto* active = std::get_if<Active>(&value)) return active->config.role;
    return std::get<Draft>(value).draft.role;
}

bool InputControlPreparationRequest::acceptsCommittedControl(const ActiveConfig& committed) const {
    if (committed.inputMode != InputMode::control) return false;
    if (const auto* active = std::get_if<Active>(&value)) {
        ActiveConfig expected = active->config;
        expected.inputMode = InputMode::control;
        return committed == expected;
    }
    return committed.committedDraftID == std::get<Draft>(value).draft.draftID;
}

}  // namespace veltrin
