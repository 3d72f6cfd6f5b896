#include "VeltrinRovoriApp/Views/Home/HealthStatusView.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include "../../Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using L = RuntimeLifecycle;
using Phase = InputControlPhasePresentation;
using Owner = InputOwnerPresentation;

InputAuthorityPresentation authority(Owner owner, Phase phase, std::optional<std::string> cause = std::nullopt) {
    InputAuthorityPresentation p;
    p.owner = owner;
    p.phase = phase;
    p.transition = "El teclado y el ratón permanecen en el equipo principal.";
    p.safetyCause = std::move(cause);
    for (std::size_t i = 0; i < p.health.size(); ++i) {
        p.health[i] = {allInputHealthItemIDs[i], "T" + std::to_string(i), "V", "D", "link", i == 2};
    }
    return p;
}

TEST(InputAuthorityStatusView, OwnerAndPhaseRowsTakeTheSharedTitlesAndSymbols) {
    const InputAuthorityStatusView indeterminate{authority(Owner::indeterminate, Phase::pausedHost)};
    EXPECT_EQ(indeterminate.ownerRow(),
              (StatusRow{"Equipo con el control", "Autoridad indeterminada",
                         "El teclado y el ratón permanecen en el equipo principal.", "questionmark.diamond", false}));
    // No cause: no detail at all, not an empty one.
    EXPECT_EQ(indeterminate.phaseRow(),
              (StatusRow{"Estado", "Control pausado — entrada en host", std::nullopt, "pause.circle", false}));

    const InputAuthorityStatusView caused{authority(Owner::personalComputer, Phase::cleanupUncertain, "El enlace se cerró")};
    EXPECT_EQ(caused.ownerRow().value, "Equipo personal");
    EXPECT_EQ(caused.ownerRow().systemImage, "keyboard");
    EXPECT_EQ(caused.phaseRow().detail, "Causa: El enlace se cerró.");
    EXPECT_EQ(caused.phaseRow().systemImage, "exclamationmark.shield");

    // The owner title is the headline's, the phase title the banner's.
    for (const Owner owner : {Owner::thisComputer, Owner::workComputer, Owner::personalComputer, Owner::indeterminate}) {
        const InputAuthorityStatusView view{authority(owner, Phase::active)};
        EXPECT_EQ("Teclado y ratón: " + view.ownerRow().value, view.presentation.headline());
    }
    const std::pair<Phase, const char*> symbols[] = {
        {Phase::simulation, "scope"},          {Phase::preparing, "clock.arrow.circlepath"},
        {Phase::active, "checkmark.shield"},   {Phase::returningToHost, "arrow.uturn.backward.circle"},
        {Phase::pausedHost, "pause.circle"},   {Phase::cleanupUncertain, "exclamationmark.shield"},
    };
    for (const auto& [phase, symbol] : symbols) {
        const InputAuthorityStatusView view{authority(Owner::thisComputer, phase)};
        EXPECT_EQ(view.phaseRow().systemImage, symbol);
        EXPECT_EQ(view.phaseRow().value, phaseTitle(phase));
        EXPECT_FALSE(view.phaseRow().isLoading);
    }
}

TEST(InputAuthorityStatusView, HealthRowsFollowTheListOrderAndKeepTheirRowsById) {
    test_support::viewApplication();
    QWidget host;
    InputAuthorityStatusWidget widget(&host);
    InputAuthorityPresentation p = authority(Owner::thisComputer, Phase::active);
    widget.update({p});
    EXPECT_EQ(widget.shownHealthOrder(), std::vector<InputHealthItemID>(allInputHealthItemIDs.begin(),
                                                                         allInputHealthItemIDs.end()));
    const StatusRowWidget* lease = widget.healthRow(InputHealthItemID::lease);
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(lease->widget()->accessibleName(), "T4: V");
    EXPECT_FALSE(widget.healthRow(InputHealthItemID::selfTest)->spinner()->isHidden());
    EXPECT_TRUE(widget.phaseRow().detail()->isHidden());

    // Reordered: each id keeps its own row widget, shown in the new order.
    std::swap(p.health[0], p.health[4]);
    p.health[0].value = "Otro";
    widget.update({p});
    EXPECT_EQ(widget.healthRow(InputHealthItemID::lease), lease);
    EXPECT_EQ(lease->widget()->accessibleName(), "T4: Otro");
    EXPECT_EQ(widget.shownHealthOrder().front(), InputHealthItemID::lease);
    EXPECT_EQ(widget.shownHealthOrder().back(), InputHealthItemID::capture);

    EXPECT_EQ(widget.widget()->accessibleName(), "Estado del control de entrada");
    const QLabel* header = nullptr;
    for (const QLabel* label : widget.widget()->findChildren<QLabel*>()) {
        if (label->text() == "Control de entrada") header = label;
    }
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->property("accessibilityHeading").toBool());
}

HealthStatusView health(L lifecycle, CameraStatus camera, bool linkUp, bool sessionOpen, bool ready = false) {
    return {lifecycle, linkUp, camera, sessionOpen, ready, authority(Owner::thisComputer, Phase::active)};
}

CameraStatus camera(CameraLifecycle lifecycle, bool operational,
                    CameraAuthorizationState authorization = CameraAuthorizationState::authorized) {
    return {lifecycle, authorization, operational, std::nullopt};
}

TEST(HealthStatusView, CameraValueTakesTheOperationalFlagFirstThenTheLifecycle) {
    using C = CameraLifecycle;
    const struct {
        L lifecycle;
        CameraStatus camera;
        const char* value;
    } cases[] = {
        {L::measuring, camera(C::degraded, true), "Operativa"},
        {L::paused, camera(C::idle, false), "Apagada por pausa"},
        {L::measuring, camera(C::idle, false), "Inactiva"},
        {L::calibrating, camera(C::idle, false), "Inactiva"},
        {L::measuring, camera(C::starting, false), "Iniciando"},
        {L::measuring, camera(C::operational, false), "Operativa"},
        {L::measuring, camera(C::degraded, false), "Degradada"},
        {L::measuring, camera(C::failed, false), "No disponible"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(health(c.lifecycle, c.camera, true, true).cameraRow().value, c.value) << c.value;
    }
    const auto authorisedNotDelivering = health(L::measuring, camera(C::starting, false), true, true).cameraRow();
    EXPECT_EQ(authorisedNotDelivering.detail,
              "El permiso existe, pero la cámara todavía no entrega una imagen válida.");
    EXPECT_EQ(authorisedNotDelivering.systemImage, "video.slash");
    const auto live = health(L::measuring, camera(C::operational, true), true, true).cameraRow();
    EXPECT_EQ(live.detail, "La cámara está enviando imágenes en directo.");
    EXPECT_EQ(live.systemImage, "video");
    EXPECT_EQ(live.title, "Cámara de este equipo");
    for (const auto refused : {CameraAuthorizationState::denied, CameraAuthorizationState::restricted}) {
        EXPECT_EQ(health(L::measuring, camera(C::failed, false, refused), true, true).cameraRow().detail,
                  "El sistema no permite usar la cámara; revisa el permiso de la cámara.");
    }
    EXPECT_EQ(health(L::measuring, camera(C::idle, false, CameraAuthorizationState::notDetermined), true, true)
                  .cameraRow()
                  .detail,
              "El permiso de cámara todavía no se ha decidido.");
}

TEST(HealthStatusView, AFailedStartShowsItsCauseInTheCameraValue) {
    const struct {
        CameraStartError error;
        const char* value;
    } cases[] = {
        {{"POSIX", 16, "Device or resource busy", CameraStartReason::busy},
         "No disponible — La cámara está en uso por otra aplicación."},
        {{"POSIX", 13, "Permission denied", CameraStartReason::accessDenied},
         "No disponible — Sin permiso para abrir la cámara: el usuario debe pertenecer al grupo video."},
        {{"POSIX", 2, "No such file or directory", CameraStartReason::notFound}, "No disponible — Cámara no encontrada"},
        {{"POSIX", 5, "Input/output error", CameraStartReason::other}, "No disponible — No se pudo abrir la cámara"},
    };
    for (const auto& c : cases) {
        CameraStatus failed = camera(CameraLifecycle::failed, false);
        failed.startError = c.error;
        EXPECT_EQ(health(L::measuring, failed, true, true).cameraRow().value, c.value);
    }
}

TEST(HealthStatusView, NotReadyCauseNamesTheFirstUnmetCondition) {
    const CameraStatus down = camera(CameraLifecycle::failed, false);
    const CameraStatus up = camera(CameraLifecycle::operational, true);
    const struct {
        L lifecycle;
        CameraStatus camera;
        bool linkUp;
        bool sessionOpen;
        const char* cause;
    } cases[] = {
        {L::measuring, down, false, false, "La cámara todavía no entrega una imagen válida."},
        {L::measuring, up, false, false, "El otro equipo todavía no está conectado de forma segura."},
        {L::measuring, up, true, false, "Veltrin espera datos nuevos antes de empezar."},
        {L::measuring, up, true, true, "La calibración local todavía no está preparada."},
        {L::paused, down, false, false, "Veltrin ha detenido temporalmente la cámara."},
        {L::calibrating, up, true, true, "La sesión todavía no está activa."},
        {L::onboarding, up, true, true, "La sesión todavía no está activa."},
    };
    for (const auto& c : cases) {
        const StatusRow row = health(c.lifecycle, c.camera, c.linkUp, c.sessionOpen).measurementRow();
        EXPECT_EQ(row, (StatusRow{"Medición de mirada", "No preparada", c.cause, "exclamationmark.circle", false}))
            << c.cause;
    }
    EXPECT_EQ(health(L::measuring, up, true, true, true).measurementRow(),
              (StatusRow{"Medición de mirada", "Preparada", "Cámara, calibración y sesión medible están activas.",
                         "checkmark.circle", false}));
}

TEST(HealthStatusView, SessionAndConnectionRows) {
    const CameraStatus up = camera(CameraLifecycle::operational, true);
    const std::tuple<L, bool, const char*, const char*> sessions[] = {
        {L::onboarding, false, "Configurando", "pause.circle"},  {L::measuring, true, "Midiendo", "record.circle"},
        {L::measuring, false, "Esperando condiciones", "record.circle"}, {L::calibrating, false, "Calibrando", "pause.circle"},
        {L::paused, false, "Pausada", "pause.circle"},            {L::stopping, false, "Cerrando", "pause.circle"},
    };
    for (const auto& [lifecycle, open, value, symbol] : sessions) {
        const StatusRow row = health(lifecycle, up, true, open).sessionRow();
        EXPECT_EQ(row.value, value);
        EXPECT_EQ(row.systemImage, symbol) << value;
        EXPECT_EQ(row.detail, open ? "Las decisiones pertenecen a una sesión medible abierta."
                                   : "No se acumulan horas ni decisiones mientras la sesión está cerrada.");
    }

    HealthStatusView view = health(L::measuring, up, true, true);
    view.input.phase = Phase::simulation;
    EXPECT_EQ(view.connectionRow().detail, "Los dos equipos comparten de forma cifrada solo el estado y los datos "
                                           "necesarios para interpretar la mirada.");
    view.input.phase = Phase::preparing;
    EXPECT_EQ(view.connectionRow(),
              (StatusRow{"Conexión segura", "Conectado",
                         "Los dos equipos comparten de forma cifrada el estado y, solo cuando corresponde, las "
                         "acciones del teclado y el ratón.",
                         "link", false}));
    view.linkUp = false;
    EXPECT_EQ(view.connectionRow(),
              (StatusRow{"Conexión segura", "Sin conexión",
                         "El otro equipo no está conectado; el teclado y el ratón permanecen en el equipo principal.",
                         "link.badge.plus", false}));

    test_support::viewApplication();
    QWidget host;
    HealthStatusWidget widget(&host);
    widget.update(view);
    EXPECT_EQ(widget.connectionRow().widget()->accessibleName(), "Conexión segura: Sin conexión");
    EXPECT_EQ(widget.inputSection().ownerRow().widget()->accessibleName(), "Equipo con el control: Este equipo");
}

}  // namespace
}  // namespace veltrin
