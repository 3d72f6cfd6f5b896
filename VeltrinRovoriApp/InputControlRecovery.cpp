#include "VeltrinRovoriApp/InputControlRecovery.hpp"

namespace veltrin {

std::vector<SystemSettingsOpener::Destination> InputControlRecovery::destinations(
    std::optional<InputPermissionIssue> issue, std::optional<RuntimeRole> role) {
    using D = SystemSettingsOpener::Destination;
    if (!issue) return {};
    const bool satellite = role == RuntimeRole::satellite;
    switch (*issue) {
        case InputPermissionIssue::ambiguousDenial:
        case InputPermissionIssue::postEventFailed:
        case InputPermissionIssue::captureProbeFailed:
        case InputPermissionIssue::captureTapStartFailed:
        case InputPermissionIssue::captureProbeNotObserved:
        case InputPermissionIssue::selfTestFailed:
            return {satellite ? D::injectorAccessibility : D::accessibility};
        case InputPermissionIssue::requiresLoginItemApproval:
        case InputPermissionIssue::helperUnavailable:
            if (satellite) return {D::loginItems};
            return {};
        default: return {};
    }
}

std::vector<std::string> InputControlRecovery::instructions(std::optional<InputPermissionIssue> issue,
                                                            std::optional<RuntimeRole> role,
                                                            HelperSupervision supervision,
                                                            const std::filesystem::path& helperProgram) {
    std::vector<std::string> texts;
    for (const auto destination : destinations(issue, role)) {
        // No user service can be enabled where no service manager runs.
        const bool byHand = destination == SystemSettingsOpener::Destination::loginItems &&
                            supervision == HelperSupervision::unsupervised;
        texts.push_back(byHand ? startByHandInstruction(helperProgram)
                               : SystemSettingsOpener::instruction(destination));
    }
    return texts;
}

std::string InputControlRecovery::startByHandInstruction(const std::filesystem::path& helperProgram) {
    if (helperProgram.empty()) {
        return "Inicia VeltrinInputInjector a mano en este equipo; Veltrin seguirá en cuanto responda.";
    }
    return "Inicia VeltrinInputInjector a mano en este equipo (" + helperProgram.string() +
           " &); Veltrin seguirá en cuanto responda.";
}

}  // namespace veltrin
