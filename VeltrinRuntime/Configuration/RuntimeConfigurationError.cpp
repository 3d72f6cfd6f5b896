#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"

namespace veltrin {

std::string_view description(RuntimeConfigurationError error) {
    switch (error) {
        case RuntimeConfigurationError::invalidDraft: return "invalidDraft";
        case RuntimeConfigurationError::draftChanged: return "draftChanged";
        case RuntimeConfigurationError::activeConfigurationChanged: return "activeConfigurationChanged";
    }
    return "invalidDraft";
}

std::string_view userFacingErrorDescription(RuntimeConfigurationError error) {
    switch (error) {
        case RuntimeConfigurationError::invalidDraft:
            return "La configuración está incompleta. Revisa los pasos anteriores.";
        case RuntimeConfigurationError::draftChanged:
            return "La configuración cambió mientras se realizaba la acción. Revisa este paso y vuelve a intentarlo.";
        case RuntimeConfigurationError::activeConfigurationChanged:
            return "La configuración activa cambió mientras se realizaba la acción. Revisa el estado actual y vuelve a "
                   "intentarlo.";
    }
    return "";
}

}  // namespace veltrin
