#include "VeltrinRovoriApp/NetworkConnectionFailureText.hpp"

namespace veltrin {

std::string_view networkConnectionFailureText(const NetworkConnectionFailure& failure) {
    switch (failure.kind()) {
        case NetworkConnectionFailure::Case::timedOut:
            return "El otro equipo no respondió. Comprueba que Veltrin siga abierto allí.";
        case NetworkConnectionFailure::Case::refused:
            return "El otro equipo aún no está listo. Déjalo abierto y vuelve a intentarlo.";
        case NetworkConnectionFailure::Case::other:
            return "No se pudo conectar. Revisa la red y vuelve a intentarlo.";
    }
    return {};
}

}  // namespace veltrin
