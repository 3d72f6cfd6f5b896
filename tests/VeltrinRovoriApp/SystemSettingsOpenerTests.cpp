#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(SystemSettingsOpenerTest, EachDestinationOpensItsLocationAndLoginItemsFallsBackOnlyWhenItsActionFails) {
    std::vector<std::string> opened;
    bool loginItemsAnswer = false;
    int loginItemsCalls = 0;
    SystemSettingsOpener opener{
        .openURL = [&](std::string_view url) {
            opened.emplace_back(url);
            return url != SystemSettingsOpener::loginItemsURL;
        },
        .openLoginItems = [&] {
            ++loginItemsCalls;
            return loginItemsAnswer;
        },
    };
    EXPECT_TRUE(opener.open(Destination::camera).opened);
    EXPECT_TRUE(opener.open(Destination::localNetwork).opened);
    EXPECT_TRUE(opener.open(Destination::accessibility).opened);
    EXPECT_TRUE(opener.open(Destination::injectorAccessibility).opened);
    EXPECT_EQ(opened, (std::vector<std::string>{std::string(SystemSettingsOpener::cameraURL),
                                                std::string(SystemSettingsOpener::localNetworkURL),
                                                std::string(SystemSettingsOpener::accessibilityURL),
                                                std::string(SystemSettingsOpener::accessibilityURL)}));
    opened.clear();
    // The action fails: the location is tried, and its answer is the outcome.
    EXPECT_FALSE(opener.open(Destination::loginItems).opened);
    EXPECT_EQ(opened, std::vector<std::string>{std::string(SystemSettingsOpener::loginItemsURL)});
    opened.clear();
    loginItemsAnswer = true;
    EXPECT_TRUE(opener.open(Destination::loginItems).opened);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(loginItemsCalls, 2);
}

}  // namespace
}  // namespace veltrin
