#include <gtest/gtest.h>

#include <string>

#include "Support/SnapshotBuilding.hpp"
#include "VeltrinRovoriApp/HomeStatusTexts.hpp"
#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

namespace veltrin {
namespace {

using test_support::controlSnapshot;
using test_support::readiness;

// Every text the views and the menu show for one snapshot, one per line.
std::string dump(const RuntimeSnapshot& s) {
    const InputAuthorityPresentation p = makeInputAuthorityPresentation(s);
    std::string out = p.accessibilitySummary() + "\n";
    for (const auto& row : p.health) {
        out += std::string(rawValue(row.id)) + " | " + row.title + " | " + row.value + " | " + row.detail + " | " +
               row.systemImage + (row.isLoading ? " | loading" : "") + "\n";
    }
    out += menuStatusText(s) + "\n" + automaticInputControlStatusText(s) + "\n";
    return out;
}

TEST(HomePresentationGolden, SatelliteHoldingInputWithNoReadinessYet) {
    RuntimeSnapshot s = controlSnapshot(RuntimeRole::satellite);
    s.input.transferState = InputTransferState::stableSatellite();
    s.input.effectiveOwner = LeaseOwner::satellite;
    EXPECT_EQ(dump(s),
              "Teclado y ratón: Este equipo. Control activo. El cambio se completó y el equipo personal tiene el "
              "control.\n"
              "capture | Control local | En el equipo principal | Esta comprobación se realiza en el equipo "
              "principal. | desktopcomputer\n"
              "injector | Control del otro equipo | Pendiente | Todavía no se ha completado esta comprobación. | "
              "clock\n"
              "selfTest | Comprobación del control | Pendiente | Todavía no se ha completado esta comprobación. | "
              "clock\n"
              "motionLane | Movimiento y desplazamiento | Pendiente | Todavía no se ha completado esta comprobación. "
              "| clock\n"
              "lease | Destino activo | Confirmado | El otro equipo tiene el control confirmado. | checkmark.shield\n"
              "Teclado y ratón: Este equipo\n"
              "Apagado. Los cambios de destino siguen siendo manuales.\n");
}

TEST(HomePresentationGolden, HostPreparingWithReadySatellite) {
    RuntimeSnapshot s = controlSnapshot();
    s.controlPreparation.inFlight = true;
    s.inputPermissions = RoleInputPermissionState::host(HostInputPermissionState::checking());
    s.input.satelliteReadiness = readiness(true, 63, 299999, true);
    s.automaticInputControlState = AutomaticInputControlState::arming;
    EXPECT_EQ(dump(s),
              "Teclado y ratón: Este equipo. Preparando control. El teclado y el ratón permanecen en el equipo "
              "principal mientras Veltrin comprueba que todo esté listo.\n"
              "capture | Control local | Comprobando | Veltrin está ejecutando una prueba real. | "
              "clock.arrow.circlepath | loading\n"
              "injector | Control del otro equipo | Preparado | El componente de control del otro equipo está listo. | "
              "checkmark.circle\n"
              "selfTest | Comprobación del control | Preparado | La comprobación del componente de control está "
              "vigente. | checkmark.circle\n"
              "motionLane | Movimiento y desplazamiento | Preparado | La conexión de movimiento y desplazamiento está "
              "lista. | checkmark.circle\n"
              "lease | Destino activo | Preparando | El control permanece en el equipo principal mientras se confirma "
              "el otro equipo. | clock | loading\n"
              "Preparando control\n"
              "Preparando cinco muestras nuevas y coherentes antes de permitir un cambio.\n");
}

TEST(HomePresentationGolden, HostPausedAfterPanicWithExpiredSelfTest) {
    RuntimeSnapshot s = controlSnapshot();
    s.input.transferState = InputTransferState::pausedHost(SafetyReason::panic);
    s.input.safetyReason = SafetyReason::panic;
    s.inputPermissions = RoleInputPermissionState::host(
        {InputCapabilityStatus::granted(), InputCapabilityStatus::deniedOrRestricted(InputPermissionIssue::ambiguousDenial)});
    s.input.satelliteReadiness = readiness(true, 63, 300000);
    s.automaticInputControlState = AutomaticInputControlState::paused;
    EXPECT_EQ(dump(s),
              "Teclado y ratón: Este equipo. Control pausado — entrada en host. El teclado y el ratón están en el "
              "equipo principal; el cambio al otro equipo permanece pausado. Causa: Pánico activado.\n"
              "capture | Control local | Denegado o restringido | El sistema no permitió a Veltrin enviar teclado y "
              "ratón. Comprueba que la sesión gráfica sea X11 con XTest y vuelve a intentarlo. | "
              "exclamationmark.triangle\n"
              "injector | Control del otro equipo | Preparado | El componente de control del otro equipo está listo. | "
              "checkmark.circle\n"
              "selfTest | Comprobación del control | Con error | El componente de control no completó su prueba. "
              "Comprueba que se ejecute en tu sesión gráfica X11 con XTest. | exclamationmark.circle\n"
              "motionLane | Movimiento y desplazamiento | Preparado | La conexión de movimiento y desplazamiento está "
              "lista. | checkmark.circle\n"
              "lease | Destino activo | Cerrado | El control remoto permanece cerrado hasta un rearme explícito. | "
              "pause.circle\n"
              "Control pausado — entrada en host\n"
              "Pausado por seguridad. Veltrin no cambiará el control hasta que vuelvas a activarlo.\n");
}

}  // namespace
}  // namespace veltrin
