#include "Programs/VeltrinRovoriApp/DisplayAvailability.hpp"

#include <cstdlib>
#include <string_view>

#include <X11/Xlib.h>

namespace veltrin {

namespace {

constexpr std::string_view whatWorksWithoutADisplay =
    " La aplicación con ventanas de Veltrin necesita una sesión gráfica X11; sin pantalla funcionan las órdenes "
    "cameras, camera-test y metrics.";

// Qt takes X11 unless QT_QPA_PLATFORM or a "-platform" argument names another platform.
bool qtUsesX11(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "-platform" || word == "--platform") return false;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform == nullptr || *platform == '\0' || std::string_view(platform).starts_with("xcb");
}

}  // namespace

std::optional<std::string> displayUnavailableLine(int argc, char** argv) {
    if (!qtUsesX11(argc, argv)) return std::nullopt;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return "No hay pantalla: DISPLAY no está definida." + std::string(whatWorksWithoutADisplay);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return "No se pudo abrir la pantalla " + std::string(name) + "." + std::string(whatWorksWithoutADisplay);
    }
    XCloseDisplay(display);
    return std::nullopt;
}

}  // namespace veltrin
