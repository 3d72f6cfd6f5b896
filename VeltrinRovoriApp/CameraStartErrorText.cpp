#include "VeltrinRovoriApp/CameraStartErrorText.hpp"

namespace veltrin {

std::string cameraStartErrorText(const CameraStartError& error) {
    switch (error.reason) {
        case CameraStartReason::busy: return "La cámara está en uso por otra aplicación.";
        case CameraStartReason::accessDenied:
            return "Sin permiso para abrir la cámara: el usuario debe pertenecer al grupo video.";
        case CameraStartReason::notFound: return "Cámara no encontrada";
        case CameraStartReason::other: break;
    }
    // The system's own wording (strerror) is not Spanish: only the fact that it failed is said.
    if (error.domain == "POSIX" || error.localizedDescription.empty()) return "No se pudo abrir la cámara";
    return error.localizedDescription;
}

}  // namespace veltrin
