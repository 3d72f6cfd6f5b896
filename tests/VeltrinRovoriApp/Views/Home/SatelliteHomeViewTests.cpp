#include "VeltrinRovoriApp/Views/Home/SatelliteHomeView.hpp"

#include <gtest/gtest.h>

#include <QPushButton>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Home/HealthStatusView.hpp"
#include "VeltrinRovoriApp/Views/Home/HomeView.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;
using L = RuntimeLifecycle;

SatelliteHomeScreen screenWith(L lifecycle, bool cameraReady, bool publishingReady, bool linkUp) {
    SatelliteHomeScreen screen;
    screen.lifecycle = lifecycle;
    screen.presentation.cameraReady = cameraReady;
    screen.presentation.publishingReady = publishingReady;
    screen.presentation.linkUp = linkUp;
    screen.presentation.authority.phase = InputControlPhasePresentation::active;
    return screen;
}

TEST(SatelliteHomeScreen, LocalStateRowsByCondition) {
    const struct {
        const char* name;
        L lifecycle;
        bool camera, publishing, link;
        const char* cameraValue;
        const char* publishingValue;
        std::string publishingDetail;
        const char* connectionValue;
    } cases[] = {
        {"ready", L::measuring, true, true, true, "Operativa", "Preparada", SatelliteHomeScreen::inputPrivacySentence,
         "Conectado"},
        {"camera down", L::measuring, false, false, true, "No operativa", "No preparada",
         "Faltan imágenes nuevas de la cámara seleccionada.", "Conectado"},
        {"calibration missing", L::measuring, true, false, true, "Operativa", "No preparada",
         "La calibración local todavía no está preparada.", "Conectado"},
        {"link down", L::measuring, true, false, false, "Operativa", "No preparada",
         HealthStatusView::peerNotConnectedCause, "Sin conexión"},
        {"paused", L::paused, false, false, true, "Apagada por pausa", "No preparada",
         "La publicación está detenida mientras Veltrin no está midiendo.", "Conectado"},
        {"calibrating", L::calibrating, false, false, false, "No operativa", "No preparada",
         "La publicación está detenida mientras Veltrin no está midiendo.", "Sin conexión"},
    };
    for (const auto& c : cases) {
        const auto rows = screenWith(c.lifecycle, c.camera, c.publishing, c.link).localStateRows();
        EXPECT_EQ(rows[0].title, "Cámara") << c.name;
        EXPECT_EQ(rows[0].value, c.cameraValue) << c.name;
        EXPECT_EQ(rows[0].systemImage, c.camera ? "video" : "video.slash") << c.name;
        EXPECT_EQ(rows[1].title, "Publicación cifrada") << c.name;
        EXPECT_EQ(rows[1].value, c.publishingValue) << c.name;
        EXPECT_EQ(rows[1].detail, c.publishingDetail) << c.name;
        EXPECT_EQ(rows[1].systemImage, c.publishing ? "lock" : "lock.slash") << c.name;
        EXPECT_EQ(rows[2].value, c.connectionValue) << c.name;
        EXPECT_EQ(rows[2].detail, c.link ? "La identidad del otro equipo está autenticada."
                                         : "Veltrin seguirá intentando recuperar el enlace directo.")
            << c.name;
        for (const StatusRow& row : rows) EXPECT_FALSE(row.isLoading) << c.name;
    }
    EXPECT_STREQ(HealthStatusView::peerNotConnectedCause, "El otro equipo todavía no está conectado de forma segura.");
}

TEST(SatelliteHomeScreen, PrivacySentenceFollowsThePhaseInMessageAndPublishingDetail) {
    SatelliteHomeScreen screen = screenWith(L::measuring, true, true, true);
    screen.presentation.authority.transition = "Entrada en el otro equipo.";
    screen.presentation.authority.phase = InputControlPhasePresentation::simulation;
    EXPECT_EQ(screen.authorityMessage(),
              "Entrada en el otro equipo. El vídeo permanece en este equipo. Solo se comparten de forma cifrada los "
              "datos necesarios para interpretar la mirada y saber si el otro equipo está listo.");
    EXPECT_EQ(screen.publishingRow().detail, SatelliteHomeScreen::gazeOnlyPrivacySentence);

    screen.presentation.authority.phase = InputControlPhasePresentation::active;
    screen.presentation.authority.safetyCause = "Pánico activado";
    screen.lifecycle = L::calibrating;  // no calibration sentence on this screen
    EXPECT_EQ(screen.authorityMessage(),
              "Entrada en el otro equipo. Causa: Pánico activado. El vídeo permanece en este equipo. Solo se comparten "
              "de forma cifrada los datos necesarios y, cuando corresponde, las acciones del teclado y el ratón.");
    EXPECT_EQ(screenWith(L::measuring, true, true, true).publishingRow().detail,
              SatelliteHomeScreen::inputPrivacySentence);
}

TEST(SatelliteHomeScreen, BuiltFromTheModelWithoutAPredictionAndRecalibrateOnlyWhileMeasuring) {
    HomeIntentRig rig;
    RuntimeSnapshot s = test_support::controlSnapshot(RuntimeRole::satellite);
    s.camera.operational = true;
    rig.apply(s);
    const std::optional<RoleHomePresentation> role = rig.model->roleHomePresentation();
    const SatelliteHomePresentation* presentation = role ? role->satellite() : nullptr;
    ASSERT_NE(presentation, nullptr);
    SatelliteHomeScreen screen = satelliteHomeScreen(*rig.model, *presentation, 3);
    EXPECT_FALSE(screen.diagnosticsPanel().prediction.has_value());
    EXPECT_TRUE(screen.diagnosticsPanel().cameraOperational);
    EXPECT_EQ(screen.diagnosticsPanel().expansionRequestID, std::optional<std::uint64_t>(3));
    EXPECT_TRUE(screen.recalibrateEnabled());

    s.lifecycle = L::paused;
    rig.apply(s);
    EXPECT_FALSE(satelliteHomeScreen(*rig.model, *rig.model->roleHomePresentation()->satellite(), std::nullopt)
                     .recalibrateEnabled());
}

TEST(SatelliteHomeView, ShowsRowsErrorsAndTheProgressPanelInPlaceOfRecalibrate) {
    QApplication* application = test_support::viewApplication();
    (void)application;
    HomeIntentRig rig;
    RuntimeSnapshot s = test_support::controlSnapshot(RuntimeRole::satellite);
    s.lastError = RuntimeError::cameraUnavailable();
    rig.apply(s);
    rig.model->setHomeActionError("No se pudo.");
    SatelliteHomeView view(rig.model);
    view.resize(1000, 900);
    view.show();
    const auto screenNow = [&] {
        return satelliteHomeScreen(*rig.model, *rig.model->roleHomePresentation()->satellite(), std::nullopt);
    };
    view.update(screenNow());
    test_support::processPostedEvents();
    EXPECT_LT(view.runtimeErrorNotice()->mapTo(&view, QPoint()).y(), view.actionErrorNotice()->mapTo(&view, QPoint()).y());
    EXPECT_EQ(view.localStateRow(0).widget()->accessibleName(), "Cámara: No operativa");
    EXPECT_EQ(view.localStateRow(2).widget()->accessibleName(), "Conexión segura: Sin conexión");
    EXPECT_TRUE(view.recalibrateButton()->isVisible());
    EXPECT_FALSE(view.calibrationPanel()->isVisible());

    s.lifecycle = L::calibrating;
    rig.apply(s);
    view.update(screenNow());
    EXPECT_FALSE(view.recalibrateButton()->isVisible());
    EXPECT_TRUE(view.calibrationPanel()->isVisible());
}

}  // namespace
}  // namespace veltrin
