#include "VeltrinRovoriApp/InputControlPresentationError.hpp"

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

namespace veltrin {

std::string_view description(const InputControlPresentationError& error) {
    return std::holds_alternative<InputControlPresentationError::RemainedRovori>(error.value) ? "remainedRovori"
                                                                                                : "featureDisabled";
}

std::optional<std::string> localizedDescription(const InputControlPresentationError& error) {
    if (const auto* remained = std::get_if<InputControlPresentationError::RemainedRovori>(&error.value)) {
        return std::string(InputControlIssuePresentation::detail(remained->issue, remained->role, remained->supervision));
    }
    return "Veltrin no pudo preparar el control. Reinstala la última versión y vuelve a intentarlo.";
}

}  // namespace veltrin
