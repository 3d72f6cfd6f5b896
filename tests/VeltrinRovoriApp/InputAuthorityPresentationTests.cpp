#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltrinRovoriApp/RoleHomePresentation.hpp"
#include "Support/SnapshotBuilding.hpp"

namespace veltrin {
namespace {

using test_support::controlSnapshot;
using test_support::readiness;
using Phase = InputControlPhasePresentation;
using OwnerP = InputOwnerPresentation;

constexpr std::uint16_t allFlags = 63;

TEST(InputAuthorityPresentation, PhaseFollowsCleanupPreparationModeAndTransferState) {
    struct Case {
        const char* name;
        InputMode mode;
        bool configured;
        bool preparing;
        InputTransferState transfer;
        bool cleanupFlag;
        std::optional<InputPermissionIssue> lastIssue;
        Phase expected;
    };
    const std::vector<Case> cases{
        {"rovori unconfigured", InputMode::rovori, false, false, InputTransferState::stableHost(), false, {},
         Phase::simulation},
        {"rovori configured", InputMode::rovori, true, false, InputTransferState::stableHost(), false, {},
         Phase::pausedHost},
        {"rovori cleanup issue", InputMode::rovori, false, false, InputTransferState::stableHost(), false,
         InputPermissionIssue::cleanupUncertain, Phase::cleanupUncertain},
        {"configured ignores issue", InputMode::rovori, true, false, InputTransferState::stableHost(), false,
         InputPermissionIssue::cleanupUncertain, Phase::pausedHost},
        {"cleanup flag first", InputMode::control, true, true, InputTransferState::stableHost(), true, {},
         Phase::cleanupUncertain},
        {"preparation in flight", InputMode::control, true, true, InputTransferState::stableHost(), false, {},
         Phase::preparing},
        {"stable host", InputMode::control, true, false, InputTransferState::stableHost(), false, {}, Phase::active},
        {"stable satellite", InputMode::control, true, false, InputTransferState::stableSatellite(), false, {},
         Phase::active},
        {"renewing", InputMode::control, true, false, InputTransferState::renewingGeneration(), false, {},
         Phase::active},
        {"preparing satellite", InputMode::control, true, false, InputTransferState::preparingSatellite(), false, {},
         Phase::preparing},
        {"revoking", InputMode::control, true, false, InputTransferState::revokingSatellite(SafetyReason::gaze),
         false, {}, Phase::returningToHost},
        {"emergency", InputMode::control, true, false,
         InputTransferState::emergencyFailback(SafetyReason::network, std::nullopt), false, {},
         Phase::returningToHost},
        {"paused host", InputMode::control, true, false, InputTransferState::pausedHost(SafetyReason::panic), false,
         {}, Phase::pausedHost},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot();
        s.input.mode = c.mode;
        s.inputControlConfigured = c.configured;
        s.controlPreparation.inFlight = c.preparing;
        s.input.transferState = c.transfer;
        s.input.cleanupUncertain = c.cleanupFlag;
        s.controlPreparation.lastIssue = c.lastIssue;
        EXPECT_EQ(makeInputAuthorityPresentation(s).phase, c.expected) << c.name;
    }
}

TEST(InputAuthorityPresentation, CleanupIssueOfAnyGateOrPermissionCountsOutsideControl) {
    const auto cleanup = InputCapabilityStatus::error(InputPermissionIssue::cleanupUncertain);
    RuntimeSnapshot base = controlSnapshot();
    base.input.mode = InputMode::rovori;
    base.inputControlConfigured = false;
    EXPECT_FALSE(inputCleanupIsUncertain(base));

    RuntimeSnapshot gate = base;
    gate.controlPreparation.gates.motionLane = cleanup;
    EXPECT_TRUE(inputCleanupIsUncertain(gate));

    RuntimeSnapshot host = base;
    host.inputPermissions = RoleInputPermissionState::host({InputCapabilityStatus::granted(), cleanup});
    EXPECT_TRUE(inputCleanupIsUncertain(host));

    RuntimeSnapshot satellite = controlSnapshot(RuntimeRole::satellite);
    satellite.input.mode = InputMode::rovori;
    satellite.inputControlConfigured = false;
    auto state = SatelliteInputPermissionState::pending();
    state.selfTest = cleanup;
    satellite.inputPermissions = RoleInputPermissionState::satellite(state);
    EXPECT_TRUE(inputCleanupIsUncertain(satellite));
    satellite.input.mode = InputMode::control;
    EXPECT_FALSE(inputCleanupIsUncertain(satellite));
}

TEST(InputAuthorityPresentation, OwnerAndTransitionByRoleOwnerAndTransferState) {
    struct Case {
        RuntimeRole role;
        std::optional<LeaseOwner> owner;
        InputTransferState transfer;
        bool cleanup;
        OwnerP expectedOwner;
        std::string transition;
    };
    const std::vector<Case> cases{
        {RuntimeRole::host, LeaseOwner::satellite, InputTransferState::stableSatellite(), false, OwnerP::personalComputer,
         "El cambio se completó y el equipo personal tiene el control."},
        {RuntimeRole::satellite, LeaseOwner::satellite, InputTransferState::renewingGeneration(), false,
         OwnerP::thisComputer, "El cambio se completó y el equipo personal tiene el control."},
        {RuntimeRole::satellite, LeaseOwner::host, InputTransferState::stableHost(), false, OwnerP::workComputer,
         "El teclado y el ratón permanecen en el equipo principal."},
        {RuntimeRole::host, LeaseOwner::host, InputTransferState::stableSatellite(), false, OwnerP::thisComputer,
         "El cambio se completó y el equipo personal tiene el control."},
        {RuntimeRole::host, std::nullopt, InputTransferState::stableSatellite(), false, OwnerP::indeterminate,
         "Veltrin está completando el cambio y todavía no lo da por confirmado."},
        {RuntimeRole::host, std::nullopt, InputTransferState::revokingSatellite(SafetyReason::gaze), false,
         OwnerP::indeterminate, "Veltrin está deteniendo el envío al otro equipo antes de confirmar el retorno."},
        {RuntimeRole::host, LeaseOwner::satellite, InputTransferState::revokingSatellite(SafetyReason::gaze), false,
         OwnerP::personalComputer,
         "El otro equipo conserva el control hasta confirmar la devolución o alcanzar el límite seguro."},
        {RuntimeRole::host, LeaseOwner::satellite, InputTransferState::emergencyFailback(SafetyReason::tap, {}), false,
         OwnerP::personalComputer,
         "Veltrin está terminando el cambio antes de devolver el control al equipo principal."},
        {RuntimeRole::host, LeaseOwner::satellite, InputTransferState::stableHost(), true, OwnerP::personalComputer,
         "El otro equipo aún no ha confirmado que soltó todas las teclas; Veltrin no da el retorno por completado."},
        {RuntimeRole::host, std::nullopt, InputTransferState::stableHost(), true, OwnerP::indeterminate,
         "El otro equipo aún no ha confirmado que soltó todas las teclas; Veltrin no da el retorno por completado."},
        {RuntimeRole::satellite, LeaseOwner::host, InputTransferState::stableHost(), true, OwnerP::workComputer,
         "El teclado y el ratón ya están en el equipo principal; este equipo necesita recuperar el acceso a su "
         "sesión gráfica y soltar las teclas pendientes."},
        {RuntimeRole::host, LeaseOwner::host, InputTransferState::stableHost(), true, OwnerP::thisComputer,
         "El teclado y el ratón ya están en este equipo; el equipo personal necesita recuperar el acceso a su sesión "
         "gráfica y soltar las teclas pendientes."},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot(c.role);
        s.input.effectiveOwner = c.owner;
        s.input.transferState = c.transfer;
        s.input.cleanupUncertain = c.cleanup;
        const auto presentation = makeInputAuthorityPresentation(s);
        EXPECT_EQ(presentation.owner, c.expectedOwner) << c.transition;
        EXPECT_EQ(presentation.transition, c.transition);
    }
}

// Input paused at home for lateness says what the person can do: wait while automatic control
// comes back by itself, turn it on again once it paused; other reasons keep the general text.
TEST(InputAuthorityPresentation, InputPausedAtHomeForLatenessSaysWhatThePersonCanDo) {
    struct Case {
        AutomaticInputControlState automatic;
        std::string transition;
        SafetyReason reason = SafetyReason::network;
    };
    const std::vector<Case> cases{
        {AutomaticInputControlState::arming,
         "El teclado y el ratón están en el equipo principal; el cambio automático vuelve por sí solo en cuanto el "
         "otro equipo responda a tiempo."},
        {AutomaticInputControlState::paused,
         "El teclado y el ratón están en el equipo principal; el cambio automático sigue en pausa hasta que vuelvas a "
         "activarlo."},
        {AutomaticInputControlState::off,
         "El teclado y el ratón están en el equipo principal; el cambio al otro equipo permanece pausado."},
        {AutomaticInputControlState::paused,
         "El teclado y el ratón están en el equipo principal; el cambio al otro equipo permanece pausado.",
         SafetyReason::panic},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot(RuntimeRole::host);
        s.input.effectiveOwner = LeaseOwner::host;
        s.input.transferState = InputTransferState::pausedHost(c.reason);
        s.input.safetyReason = c.reason;
        s.automaticInputControlState = c.automatic;
        EXPECT_EQ(makeInputAuthorityPresentation(s).transition, c.transition);
    }
}

TEST(InputAuthorityPresentation, HeadlineAndSummaryDropOnePeriodPerPart) {
    RuntimeSnapshot s = controlSnapshot();
    s.input.effectiveOwner = LeaseOwner::satellite;
    s.input.transferState = InputTransferState::revokingSatellite(SafetyReason::secureInput);
    s.input.safetyReason = SafetyReason::secureInput;
    const auto presentation = makeInputAuthorityPresentation(s);
    EXPECT_EQ(presentation.headline(), "Teclado y ratón: Equipo personal");
    EXPECT_EQ(presentation.safetyCause, "La entrada segura restringe la captura de teclado");
    EXPECT_EQ(presentation.accessibilitySummary(),
              "Teclado y ratón: Equipo personal. Volviendo al equipo del trabajo. El otro equipo conserva el control "
              "hasta confirmar la devolución o alcanzar el límite seguro. Causa: La entrada segura restringe la "
              "captura de teclado.");

    InputAuthorityPresentation bare;
    bare.owner = OwnerP::workComputer;
    bare.phase = Phase::active;
    EXPECT_EQ(bare.accessibilitySummary(), "Teclado y ratón: Equipo del trabajo. Control activo.");
}

// A lock asked of logind alone names itself; any other lock keeps the shared text.
TEST(InputAuthorityPresentation, ALockOnlyAskedForSaysControlWaitsForTheLocker) {
    struct Case {
        std::optional<SafetyReason> reason;
        ScreenLockState lock;
        std::optional<std::string> cause;
    };
    const std::vector<Case> cases{
        {SafetyReason::locked, ScreenLockCause::lockRequested,
         "Este equipo está bloqueado hasta que se cierre el bloqueo de pantalla"},
        {SafetyReason::locked, ScreenLockCause::sessionLocked, "Uno de los equipos está bloqueado"},
        {SafetyReason::locked, std::nullopt, "Uno de los equipos está bloqueado"},
        {SafetyReason::panic, ScreenLockCause::lockRequested, "Pánico activado"},
        {std::nullopt, ScreenLockCause::lockRequested, std::nullopt},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot();
        s.input.transferState = c.reason ? InputTransferState::pausedHost(*c.reason) : InputTransferState::stableHost();
        s.input.safetyReason = c.reason;
        s.screenLock = c.lock;
        EXPECT_EQ(makeInputAuthorityPresentation(s).safetyCause, c.cause) << c.cause.value_or("none");
    }
}

std::vector<std::string> values(const InputAuthorityPresentation& p) {
    std::vector<std::string> out;
    for (const auto& row : p.health) out.push_back(row.value);
    return out;
}

TEST(InputAuthorityPresentation, SimulationNeedsNoRow) {
    RuntimeSnapshot s = controlSnapshot();
    s.input.mode = InputMode::rovori;
    s.inputControlConfigured = false;
    const auto p = makeInputAuthorityPresentation(s);
    ASSERT_EQ(p.phase, Phase::simulation);
    for (std::size_t index = 0; index < p.health.size(); ++index) {
        EXPECT_EQ(p.health[index].id, allInputHealthItemIDs[index]);
        EXPECT_EQ(p.health[index].value, "No requerido");
        EXPECT_EQ(p.health[index].detail, "Se comprobará al completar la configuración.");
        EXPECT_EQ(p.health[index].systemImage, "minus.circle");
    }
    EXPECT_EQ(p.health[4].title, "Destino activo");
}

TEST(InputAuthorityPresentation, ReadinessRowsFromTheSatellitesReport) {
    struct Case {
        const char* name;
        std::optional<InputReadinessProjection> readiness;
        std::vector<std::string> expected;  // injector, self-test, motion lane
    };
    const std::vector<Case> cases{
        {"no report", std::nullopt, {"Pendiente", "Pendiente", "Pendiente"}},
        {"stale report", readiness(false, allFlags), {"Con error", "Con error", "Con error"}},
        {"all ready, 299999 ms", readiness(true, allFlags, 299999), {"Preparado", "Preparado", "Preparado"}},
        {"self-test 300000 ms", readiness(true, allFlags, 300000), {"Preparado", "Con error", "Preparado"}},
        {"self-test age unknown", readiness(true, allFlags, std::nullopt), {"Preparado", "Con error", "Preparado"}},
        {"no fresh flag", readiness(true, allFlags & ~8, 10), {"Preparado", "Con error", "Preparado"}},
        {"signature missing", readiness(true, allFlags & ~2), {"Con error", "Preparado", "Preparado"}},
        {"no motion lane", readiness(true, allFlags & ~32), {"Preparado", "Preparado", "Con error"}},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot();
        if (c.readiness) s.input.satelliteReadiness = *c.readiness;
        const auto rows = values(makeInputAuthorityPresentation(s));
        EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.begin() + 4), c.expected) << c.name;
    }

    RuntimeSnapshot stale = controlSnapshot();
    stale.input.satelliteReadiness = readiness(false, allFlags);
    const auto p = makeInputAuthorityPresentation(stale);
    // The main computer's row speaks of the other computer's helper.
    EXPECT_EQ(p.health[1].detail,
              "El componente de control del otro equipo no respondió. Veltrin seguirá en cuanto esté listo allí.");
    EXPECT_EQ(p.health[2].detail,
              "El componente de control no completó su prueba. Comprueba que se ejecute en tu sesión gráfica X11 con "
              "XTest.");
    EXPECT_EQ(p.health[3].detail, "Esta versión no incluye el control. Reinstala la última versión de Veltrin.");
    EXPECT_EQ(p.health[2].systemImage, "exclamationmark.circle");
}

TEST(InputAuthorityPresentation, CaptureRowByRoleAndStatus) {
    RuntimeSnapshot satellite = controlSnapshot(RuntimeRole::satellite);
    const auto fixed = makeInputAuthorityPresentation(satellite).health[0];
    EXPECT_EQ(fixed, (InputHealthItemPresentation{InputHealthItemID::capture, "Control local", "En el equipo principal",
                                                  "Esta comprobación se realiza en el equipo principal.",
                                                  "desktopcomputer", false}));

    struct Case {
        InputCapabilityStatus status;
        InputHealthItemPresentation expected;
    };
    const std::vector<Case> cases{
        {InputCapabilityStatus::checking(),
         {InputHealthItemID::capture, "Control local", "Comprobando", "Veltrin está ejecutando una prueba real.",
          "clock.arrow.circlepath", true}},
        {InputCapabilityStatus::granted(),
         {InputHealthItemID::capture, "Control local", "Preparado",
          "Este equipo puede dirigir el teclado y el ratón con seguridad.", "checkmark.circle", false}},
        {{InputPermissionPhase::granted, InputPermissionIssue::postEventFailed},
         {InputHealthItemID::capture, "Control local", "Preparado",
          "Este equipo puede dirigir el teclado y el ratón con seguridad.", "checkmark.circle", false}},
        {{InputPermissionPhase::deniedOrRestricted, std::nullopt},
         {InputHealthItemID::capture, "Control local", "Denegado o restringido",
          "El sistema no distingue si el usuario lo denegó o existe una restricción.", "exclamationmark.triangle",
          false}},
        {InputCapabilityStatus::error(InputPermissionIssue::cleanupUncertain),
         {InputHealthItemID::capture, "Control local", "Con error",
          "La entrada está en este equipo. En el equipo personal, pulsa Volver a intentar para recuperar el "
          "componente de control.",
          "exclamationmark.circle", false}},
        {{InputPermissionPhase::error, std::nullopt},
         {InputHealthItemID::capture, "Control local", "Con error", "La comprobación no pudo completarse.",
          "exclamationmark.circle", false}},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot();
        s.inputPermissions = RoleInputPermissionState::host({InputCapabilityStatus::granted(), c.status});
        EXPECT_EQ(makeInputAuthorityPresentation(s).health[0], c.expected) << c.expected.value;
    }
}

TEST(InputAuthorityPresentation, LeaseRowByPhaseAndOwner) {
    struct Case {
        InputTransferState transfer;
        std::optional<LeaseOwner> owner;
        bool preparing;
        bool cleanup;
        std::string value;
        std::string detail;
        std::string symbol;
    };
    const std::vector<Case> cases{
        {InputTransferState::stableHost(), LeaseOwner::host, true, false, "Preparando",
         "El control permanece en el equipo principal mientras se confirma el otro equipo.", "clock"},
        {InputTransferState::stableSatellite(), LeaseOwner::satellite, false, false, "Confirmado",
         "El otro equipo tiene el control confirmado.", "checkmark.shield"},
        {InputTransferState::stableHost(), LeaseOwner::host, false, false, "En host",
         "El control permanece en el equipo principal.", "desktopcomputer"},
        {InputTransferState::revokingSatellite(SafetyReason::lease), std::nullopt, false, false, "Expirando",
         "Veltrin está cerrando el control del otro equipo antes de devolverlo.", "arrow.uturn.backward.circle"},
        {InputTransferState::revokingSatellite(SafetyReason::lease), LeaseOwner::satellite, false, false, "Revocando",
         "Veltrin está cerrando el control del otro equipo antes de devolverlo.", "arrow.uturn.backward.circle"},
        {InputTransferState::pausedHost(SafetyReason::panic), LeaseOwner::host, false, false, "Cerrado",
         "El control remoto permanece cerrado hasta un rearme explícito.", "pause.circle"},
        {InputTransferState::pausedHost(SafetyReason::locked), LeaseOwner::host, false, false, "Cerrado",
         "El control remoto permanece cerrado mientras se recupera una sesión segura.", "pause.circle"},
        {InputTransferState::stableHost(), LeaseOwner::host, false, true, "Cerrado",
         "Veltrin debe confirmar que el otro equipo soltó todas las teclas antes de continuar.",
         "exclamationmark.shield"},
        {InputTransferState::stableHost(), std::nullopt, false, true, "Cerrando",
         "Veltrin debe confirmar que el otro equipo soltó todas las teclas antes de continuar.",
         "exclamationmark.shield"},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot();
        s.input.transferState = c.transfer;
        s.input.safetyReason = safetyReasonOf(c.transfer);
        s.input.effectiveOwner = c.owner;
        s.controlPreparation.inFlight = c.preparing;
        s.input.cleanupUncertain = c.cleanup;
        const auto row = makeInputAuthorityPresentation(s).health[4];
        EXPECT_EQ(row.value, c.value) << c.detail;
        EXPECT_EQ(row.detail, c.detail);
        EXPECT_EQ(row.systemImage, c.symbol);
        EXPECT_EQ(row.isLoading, c.preparing);
    }
}

TEST(InputControlIssuePresentation, CleanupTextFollowsTheRole) {
    using I = InputPermissionIssue;
    EXPECT_EQ(InputControlIssuePresentation::detail(I::cleanupUncertain, RuntimeRole::satellite),
              "La entrada está en el equipo principal. Pulsa Volver a intentar para recuperar el componente de control "
              "de este equipo.");
    EXPECT_EQ(InputControlIssuePresentation::detail(I::cleanupUncertain, std::nullopt),
              "La entrada está en el equipo principal, pero el componente de control necesita recuperarse.");
    EXPECT_EQ(InputControlIssuePresentation::detail(I::requiresLoginItemApproval, RuntimeRole::host),
              "Activa el servicio de usuario del componente de control de Veltrin y vuelve a intentarlo.");
    // The missing helper names its program and the real next step.
    EXPECT_EQ(InputControlIssuePresentation::detail(I::helperNotFound, RuntimeRole::satellite),
              "Falta el componente de control de Veltrin: no se encontró VeltrinInputInjector junto a la aplicación. "
              "Instala Veltrin de nuevo, vuelve a abrirla y repite la comprobación.");
    for (const I issue : allInputPermissionIssues) {
        EXPECT_FALSE(InputControlIssuePresentation::detail(issue, RuntimeRole::host).empty()) << rawValue(issue);
        EXPECT_EQ(InputControlIssuePresentation::detail(issue, RuntimeRole::host).find("Mac"), std::string::npos);
    }
}

TEST(RoleHomePresentation, HostAndSatelliteFromTheSnapshot) {
    EXPECT_EQ(roleHomePresentation(std::nullopt), std::nullopt);

    RuntimeSnapshot s = controlSnapshot();
    s.ready = true;
    s.linkUp = true;
    s.camera.operational = true;
    s.measurementSessionOpen = true;
    s.lastDecisionMarkable = true;
    s.rovoriOwner = Owner::satellite;
    GateReport report;
    report.insufficientData = false;
    s.gateReport = report;
    auto host = roleHomePresentation(s);
    ASSERT_TRUE(host && host->host());
    EXPECT_EQ(host->host()->destination, PredictedDestinationPresentation::otherComputer);
    EXPECT_EQ(host->host()->quality, PredictionQualityPresentation{PredictionQualityPresentation::Measured{report}});
    EXPECT_TRUE(host->host()->systemReady);
    EXPECT_TRUE(host->host()->canMarkLastDecisionFalse);
    EXPECT_EQ(host->host()->authority, makeInputAuthorityPresentation(s));

    s.measurementSessionOpen = false;
    s.rovoriOwner.reset();
    report.insufficientData = true;
    s.gateReport = report;
    host = roleHomePresentation(s);
    EXPECT_EQ(host->host()->destination, PredictedDestinationPresentation::waiting);
    EXPECT_EQ(host->host()->quality,
              PredictionQualityPresentation{PredictionQualityPresentation::Insufficient{report}});
    EXPECT_FALSE(host->host()->systemReady);
    EXPECT_FALSE(host->host()->canMarkLastDecisionFalse);

    RuntimeSnapshot sat = controlSnapshot(RuntimeRole::satellite);
    sat.ready = true;
    sat.camera.operational = true;
    sat.linkUp = true;
    auto satellite = roleHomePresentation(sat);
    ASSERT_TRUE(satellite && satellite->satellite());
    EXPECT_TRUE(satellite->satellite()->publishingReady);
    sat.lifecycle = RuntimeLifecycle::paused;
    satellite = roleHomePresentation(sat);
    EXPECT_FALSE(satellite->satellite()->publishingReady);
    EXPECT_TRUE(satellite->satellite()->cameraReady);
    EXPECT_TRUE(satellite->satellite()->linkUp);
}

}  // namespace
}  // namespace veltrin
