#include <gtest/gtest.h>

#include <string>

#include "VeltrinRovoriApp/SystemSettingsOpener.hpp"

namespace veltrin {
namespace {

using Destination = SystemSettingsOpener::Destination;

TEST(SystemSettingsOpenerTest, TheProductionActionsOpenNothingAndEveryDestinationSaysWhereToGo) {
    const SystemSettingsOpener opener;
    const struct {
        Destination destination;
        const char* instruction;
    } cases[] = {
        {Destination::camera, "Comprueba que tu usuario tenga acceso a la cámara (grupo video) y vuelve a intentarlo."},
        {Destination::localNetwork,
         "Comprueba que el servicio Avahi esté en marcha y que el cortafuegos permita a Veltrin usar la red local."},
        {Destination::accessibility, "Inicia una sesión gráfica X11 con XTest y vuelve a abrir Veltrin."},
        {Destination::injectorAccessibility,
         "Comprueba que Veltrin Input Injector se ejecute en tu sesión gráfica X11 con XTest."},
        {Destination::loginItems,
         "Activa el servicio de usuario de Veltrin Input Injector: systemctl --user enable --now "
         "com.veltrin.rovori.injector.service."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opener.open(c.destination), (SystemSettingsOpener::OpenOutcome{false, c.instruction}));
    }
}

// Only the helper's start-up has something to open here (its user service); no other
// system's settings locations are named.
TEST(SystemSettingsOpenerTest, OnlyTheLoginItemsActionCanOpenAnything) {
    int loginItemsCalls = 0;
    bool loginItemsAnswer = true;
    SystemSettingsOpener opener{.openLoginItems = [&] {
        ++loginItemsCalls;
        return loginItemsAnswer;
    }};
    for (const auto destination : {Destination::camera, Destination::localNetwork, Destination::accessibility,
                                   Destination::injectorAccessibility}) {
        EXPECT_FALSE(opener.open(destination).opened);
    }
    EXPECT_EQ(loginItemsCalls, 0);
    EXPECT_TRUE(opener.open(Destination::loginItems).opened);
    loginItemsAnswer = false;
    EXPECT_FALSE(opener.open(Destination::loginItems).opened);
    EXPECT_EQ(loginItemsCalls, 2);
}

}  // namespace
}  // namespace veltrin
