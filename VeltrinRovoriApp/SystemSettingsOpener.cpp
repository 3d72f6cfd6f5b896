#include "VeltrinRovoriApp/SystemSettingsOpener.hpp"

#include "Toolkit/ApplicationIdentifiers.hpp"

namespace veltrin {

std::string SystemSettingsOpener::instruction(Destination destination) {
    switch (destination) {
        case Destination::camera:
            return "Comprueba que tu usuario tenga acceso a la cámara (grupo video) y vuelve a intentarlo.";
        case Destination::localNetwork:
            return "Comprueba que el servicio Avahi esté en marcha y que el cortafuegos permita a Veltrin usar la red "
                   "local.";
        case Destination::accessibility:
            return "Inicia una sesión gráfica X11 con XTest y vuelve a abrir Veltrin.";
        case Destination::injectorAccessibility:
            return "Comprueba que Veltrin Input Injector se ejecute en tu sesión gráfica X11 con XTest.";
        case Destination::loginItems:
            return "Activa el servicio de usuario de Veltrin Input Injector: systemctl --user enable --now "
                   VELTRIN_HELPER_BUNDLE_IDENTIFIER ".service.";
    }
    return {};
}

SystemSettingsOpener::OpenOutcome SystemSettingsOpener::open(Destination destination) const {
    const bool opened = destination == Destination::loginItems && openLoginItems();
    return {opened, instruction(destination)};
}

}  // namespace veltrin
