#include "VeltrinRovoriApp/CalibrationLayoutDetectionError.hpp"

namespace veltrin {

std::string CalibrationLayoutDetectionError::localizedDescription() const {
    // A screen without a monitor model has no name of its own to give.
    const std::string screen = displayName.empty() ? std::string("una pantalla") : displayName;
    switch (kind) {
        case Kind::missingDisplayNumber:
            return "El sistema no publicó el identificador de " + screen + ". Detecta el mapa de nuevo.";
        case Kind::missingStableIdentifier:
            return "El sistema no pudo obtener una identidad estable para " + screen +
                   ". Detecta el mapa de nuevo.";
        case Kind::noUsableDisplays:
            return "El sistema no publicó ninguna pantalla utilizable.";
        case Kind::missingMainDisplay:
            return "El sistema no indicó cuál es la pantalla principal.";
        case Kind::topologyChanged:
            return "La disposición de pantallas cambió. Detecta el mapa de nuevo.";
    }
    return {};
}

std::string description(const CalibrationLayoutDetectionError& error) {
    using Kind = CalibrationLayoutDetectionError::Kind;
    switch (error.kind) {
        case Kind::missingDisplayNumber: return "missingDisplayNumber(" + error.displayName + ")";
        case Kind::missingStableIdentifier: return "missingStableIdentifier(" + error.displayName + ")";
        case Kind::noUsableDisplays: return "noUsableDisplays";
        case Kind::missingMainDisplay: return "missingMainDisplay";
        case Kind::topologyChanged: return "topologyChanged";
    }
    return "noUsableDisplays";
}

std::optional<std::string> localizedDescription(const CalibrationLayoutDetectionError& error) {
    return error.localizedDescription();
}

}  // namespace veltrin
