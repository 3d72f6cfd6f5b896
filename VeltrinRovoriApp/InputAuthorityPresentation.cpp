#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

#include <vector>

namespace veltrin {

namespace {

using Phase = InputControlPhasePresentation;
using Owner_ = InputOwnerPresentation;
using Transfer = InputTransferState::Case;

constexpr std::string_view notRequiredDetail = "Se comprobará al completar la configuración.";
constexpr std::string_view returningDetail = "Veltrin está cerrando el control del otro equipo antes de devolverlo.";
constexpr std::string_view cleanupDetail =
    "Veltrin debe confirmar que el otro equipo soltó todas las teclas antes de continuar.";

InputHealthItemPresentation item(InputHealthItemID id, std::string_view value, std::string_view detail,
                                 std::string_view symbol, bool loading) {
    static constexpr std::array<std::string_view, 5> titles{
        "Control local", "Control del otro equipo", "Comprobación del control", "Movimiento y desplazamiento",
        "Destino activo"};
    return {id, std::string(titles[static_cast<std::size_t>(id)]), std::string(value), std::string(detail),
            std::string(symbol), loading};
}

InputHealthItemPresentation statusItem(InputHealthItemID id, const InputCapabilityStatus& status,
                                       std::string_view readyText, std::optional<RuntimeRole> role) {
    struct Row {
        std::string_view value, symbol, detail;
        bool loading;
    };
    Row row{};
    switch (status.phase) {
        case InputPermissionPhase::pending:
            row = {"Pendiente", "clock", "Todavía no se ha completado esta comprobación.", false};
            break;
        case InputPermissionPhase::checking:
            row = {"Comprobando", "clock.arrow.circlepath", "Veltrin está ejecutando una prueba real.", true};
            break;
        case InputPermissionPhase::granted:
            row = {"Preparado", "checkmark.circle", readyText, false};
            break;
        case InputPermissionPhase::deniedOrRestricted:
            row = {"Denegado o restringido", "exclamationmark.triangle",
                   "El sistema no distingue si el usuario lo denegó o existe una restricción.", false};
            break;
        case InputPermissionPhase::error:
            row = {"Con error", "exclamationmark.circle", "La comprobación no pudo completarse.", false};
            break;
    }
    if (status.phase != InputPermissionPhase::granted && status.issue) {
        row.detail = InputControlIssuePresentation::detail(*status.issue, role);
    }
    return item(id, row.value, row.detail, row.symbol, row.loading);
}

bool hasCleanupIssue(const InputCapabilityStatus& status) {
    return status.issue == InputPermissionIssue::cleanupUncertain;
}

Owner_ ownerOf(const RuntimeSnapshot& s) {
    const auto& owner = s.input.effectiveOwner;
    if (!owner) return Owner_::indeterminate;
    const bool satelliteHolds = *owner == LeaseOwner::satellite;
    if (s.role == RuntimeRole::host) return satelliteHolds ? Owner_::personalComputer : Owner_::thisComputer;
    return satelliteHolds ? Owner_::thisComputer : Owner_::workComputer;
}

Phase phaseOf(const RuntimeSnapshot& s) {
    if (inputCleanupIsUncertain(s)) return Phase::cleanupUncertain;
    if (s.controlPreparation.inFlight) return Phase::preparing;
    if (s.input.mode == InputMode::rovori) return s.inputControlConfigured ? Phase::pausedHost : Phase::simulation;
    switch (s.input.transferState.kind()) {
        case Transfer::revokingSatellite:
        case Transfer::failingBackSatellite:
        case Transfer::emergencyFailback:
            return Phase::returningToHost;
        case Transfer::pausedHost:
            return Phase::pausedHost;
        case Transfer::preparingSatellite:
            return Phase::preparing;
        case Transfer::stableHost:
        case Transfer::stableSatellite:
        case Transfer::renewingGeneration:
            return Phase::active;
    }
    return Phase::active;
}

std::string_view transitionOf(const RuntimeSnapshot& s, Phase phase, Owner_ owner) {
    const Transfer transfer = s.input.transferState.kind();
    switch (phase) {
        case Phase::simulation:
            return "El teclado y el ratón permanecen en este equipo hasta completar las comprobaciones.";
        case Phase::preparing:
            return "El teclado y el ratón permanecen en el equipo principal mientras Veltrin comprueba que todo "
                   "esté listo.";
        case Phase::active:
            if (owner == Owner_::indeterminate) {
                return "Veltrin está completando el cambio y todavía no lo da por confirmado.";
            }
            if ((owner == Owner_::thisComputer || owner == Owner_::personalComputer) &&
                (transfer == Transfer::stableSatellite || transfer == Transfer::renewingGeneration)) {
                return "El cambio se completó y el equipo personal tiene el control.";
            }
            return "El teclado y el ratón permanecen en el equipo principal.";
        case Phase::returningToHost:
            if (owner == Owner_::indeterminate) {
                return "Veltrin está deteniendo el envío al otro equipo antes de confirmar el retorno.";
            }
            if (transfer == Transfer::revokingSatellite || transfer == Transfer::failingBackSatellite) {
                return "El otro equipo conserva el control hasta confirmar la devolución o alcanzar el límite "
                       "seguro.";
            }
            return "Veltrin está terminando el cambio antes de devolver el control al equipo principal.";
        case Phase::pausedHost: {
            // Paused for lateness, what the person can do: nothing while automatic control comes
            // back by itself once the other computer answers in time again, turn it on again when
            // it paused.
            const std::optional<SafetyReason> reason = s.input.safetyReason;
            const bool late = reason == SafetyReason::lease || reason == SafetyReason::network ||
                              reason == SafetyReason::helper || reason == SafetyReason::gaze;
            switch (late ? s.automaticInputControlState : AutomaticInputControlState::off) {
                case AutomaticInputControlState::arming:
                case AutomaticInputControlState::active:
                    return "El teclado y el ratón están en el equipo principal; el cambio automático vuelve por sí "
                           "solo en cuanto el otro equipo responda a tiempo.";
                case AutomaticInputControlState::paused:
                    return "El teclado y el ratón están en el equipo principal; el cambio automático sigue en pausa "
                           "hasta que vuelvas a activarlo.";
                case AutomaticInputControlState::off:
                    break;
            }
            return "El teclado y el ratón están en el equipo principal; el cambio al otro equipo permanece pausado.";
        }
        case Phase::cleanupUncertain:
            if (s.input.effectiveOwner != LeaseOwner::host) {
                return "El otro equipo aún no ha confirmado que soltó todas las teclas; Veltrin no da el retorno "
                       "por completado.";
            }
            if (s.role == RuntimeRole::satellite) {
                return "El teclado y el ratón ya están en el equipo principal; este equipo necesita recuperar el "
                       "acceso a su sesión gráfica y soltar las teclas pendientes.";
            }
            return "El teclado y el ratón ya están en este equipo; el equipo personal necesita recuperar el acceso a "
                   "su sesión gráfica y soltar las teclas pendientes.";
    }
    return {};
}

std::string_view withoutFinalPeriod(std::string_view part) {
    if (!part.empty() && part.back() == '.') part.remove_suffix(1);
    return part;
}

}  // namespace

std::string_view rawValue(InputHealthItemID id) {
    switch (id) {
        case InputHealthItemID::capture: return "capture";
        case InputHealthItemID::injector: return "injector";
        case InputHealthItemID::selfTest: return "selfTest";
        case InputHealthItemID::motionLane: return "motionLane";
        case InputHealthItemID::lease: return "lease";
    }
    return {};
}

std::string_view phaseTitle(InputControlPhasePresentation phase) {
    switch (phase) {
        case Phase::simulation: return "Configuración pendiente";
        case Phase::preparing: return "Preparando control";
        case Phase::active: return "Control activo";
        case Phase::returningToHost: return "Volviendo al equipo del trabajo";
        case Phase::pausedHost: return "Control pausado — entrada en host";
        case Phase::cleanupUncertain: return "Limpieza de entrada pendiente";
    }
    return {};
}

std::string_view phaseSystemImage(InputControlPhasePresentation phase) {
    switch (phase) {
        case Phase::simulation: return "scope";
        case Phase::preparing: return "clock.arrow.circlepath";
        case Phase::active: return "checkmark.shield";
        case Phase::returningToHost: return "arrow.uturn.backward.circle";
        case Phase::pausedHost: return "pause.circle";
        case Phase::cleanupUncertain: return "exclamationmark.shield";
    }
    return {};
}

std::string_view ownerTitle(InputOwnerPresentation owner) {
    switch (owner) {
        case Owner_::thisComputer: return "Este equipo";
        case Owner_::workComputer: return "Equipo del trabajo";
        case Owner_::personalComputer: return "Equipo personal";
        case Owner_::indeterminate: return "Autoridad indeterminada";
    }
    return {};
}

std::string InputAuthorityPresentation::headline() const { return "Teclado y ratón: " + std::string(ownerTitle(owner)); }

std::string InputAuthorityPresentation::accessibilitySummary() const {
    const std::string head = headline();
    std::vector<std::string_view> parts{head, phaseTitle(phase)};
    if (!transition.empty()) parts.push_back(transition);
    std::string cause;
    if (safetyCause) {
        cause = "Causa: " + *safetyCause;
        parts.push_back(cause);
    }
    std::string summary;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) summary += ". ";
        summary += withoutFinalPeriod(parts[index]);
    }
    summary += '.';
    return summary;
}

std::string_view InputControlIssuePresentation::detail(InputPermissionIssue issue, std::optional<RuntimeRole> role,
                                                      HelperSupervision supervision) {
    using I = InputPermissionIssue;
    // Without a service manager no user service exists to check: only a start by hand helps.
    if ((issue == I::helperUnavailable || issue == I::requiresLoginItemApproval) &&
        role == RuntimeRole::satellite && supervision == HelperSupervision::unsupervised) {
        return "El componente de control no respondió y en esta sesión no hay un gestor de servicios de usuario "
               "que lo inicie.";
    }
    switch (issue) {
        case I::ambiguousDenial:
            return "El sistema no permitió a Veltrin enviar teclado y ratón. Comprueba que la sesión gráfica sea X11 "
                   "con XTest y vuelve a intentarlo.";
        case I::explicitManagedPolicy:
            return "La configuración administrada de este equipo impide conceder el permiso.";
        case I::requiresLoginItemApproval:
            return "Activa el servicio de usuario del componente de control de Veltrin y vuelve a intentarlo.";
        case I::helperNotFound:
            return "Falta el componente de control de Veltrin: no se encontró VeltrinInputInjector junto a la "
                   "aplicación. Instala Veltrin de nuevo, vuelve a abrirla y repite la comprobación.";
        case I::helperUnavailable:
            // On the main computer the issue is the other computer's helper.
            if (role == RuntimeRole::host) {
                return "El componente de control del otro equipo no respondió. Veltrin seguirá en cuanto esté "
                       "listo allí.";
            }
            return "El componente de control no respondió. Comprueba que su servicio de usuario esté activo y vuelve "
                   "a intentarlo.";
        case I::peerConnectionUnavailable:
            return "Abre Veltrin en ambos equipos. Se encontrarán y conectarán automáticamente.";
        case I::motionLaneUnavailable:
            return "Los equipos ya se encontraron, pero la ruta del teclado y el ratón aún no está lista. Mantén "
                   "ambos despiertos y vuelve a intentarlo.";
        case I::postEventFailed:
            return "Veltrin no pudo completar la prueba de envío de teclado y ratón. Comprueba que la sesión gráfica "
                   "sea X11 con XTest.";
        case I::captureProbeFailed:
            return "Veltrin no pudo comprobar el teclado y el ratón. Vuelve a intentarlo.";
        case I::captureTapStartFailed:
            return "Veltrin no pudo iniciar la comprobación del teclado y el ratón. Cierra y vuelve a abrir Veltrin, "
                   "y repítela.";
        case I::captureProbeNotObserved:
            return "Veltrin inició la comprobación, pero no recibió la confirmación. Vuelve a intentarlo; este paso "
                   "solo necesita una sesión gráfica X11.";
        case I::selfTestFailed:
            return "El componente de control no completó su prueba. Comprueba que se ejecute en tu sesión gráfica "
                   "X11 con XTest.";
        case I::cleanupUncertain:
            if (role == RuntimeRole::host) {
                return "La entrada está en este equipo. En el equipo personal, pulsa Volver a intentar para "
                       "recuperar el componente de control.";
            }
            if (role == RuntimeRole::satellite) {
                return "La entrada está en el equipo principal. Pulsa Volver a intentar para recuperar el "
                       "componente de control de este equipo.";
            }
            return "La entrada está en el equipo principal, pero el componente de control necesita recuperarse.";
        case I::featureUnavailable:
            return "Esta versión no incluye el control. Reinstala la última versión de Veltrin.";
        case I::operationInProgress:
            return "Ya hay una comprobación en curso.";
        case I::operationCancelled:
            return "La comprobación anterior se canceló; puedes repetirla.";
        case I::persistenceFailed:
            return "No se pudo guardar el resultado del paso.";
        case I::configurationUnavailable:
            return "La configuración cambió; vuelve a conectar los equipos.";
    }
    return {};
}

bool inputCleanupIsUncertain(const RuntimeSnapshot& s) {
    if (s.input.cleanupUncertain) return true;
    if (s.inputControlConfigured || s.input.mode == InputMode::control) return false;
    if (s.controlPreparation.lastIssue == InputPermissionIssue::cleanupUncertain) return true;
    const auto& gates = s.controlPreparation.gates;
    if (hasCleanupIssue(gates.captureSuppression) || hasCleanupIssue(gates.helper) ||
        hasCleanupIssue(gates.selfTest) || hasCleanupIssue(gates.motionLane)) {
        return true;
    }
    if (const auto* host = s.inputPermissions.hostState()) {
        return hasCleanupIssue(host->postEvent) || hasCleanupIssue(host->captureSuppression);
    }
    if (const auto* satellite = s.inputPermissions.satelliteState()) {
        return hasCleanupIssue(satellite->helperRegistration) || hasCleanupIssue(satellite->helperPostEvent) ||
               hasCleanupIssue(satellite->selfTest);
    }
    return false;
}

std::string_view safetyReasonDescription(SafetyReason reason) {
    switch (reason) {
        case SafetyReason::userRequest: return "Cambio solicitado";
        case SafetyReason::panic: return "Pánico activado";
        case SafetyReason::secureInput: return "La entrada segura restringe la captura de teclado";
        case SafetyReason::locked: return "Uno de los equipos está bloqueado";
        case SafetyReason::permission: return "Permiso denegado o restringido";
        case SafetyReason::helper: return "El componente de control no está preparado";
        case SafetyReason::selfTest: return "La comprobación del control ha caducado";
        case SafetyReason::network: return "La conexión entre equipos no está disponible";
        case SafetyReason::lease: return "La conexión segura ha caducado o no está confirmada";
        case SafetyReason::tap: return "El control local no está disponible";
        case SafetyReason::protocolViolation: return "La conexión recibió un estado no válido";
        case SafetyReason::gaze: return "Cambio automático por mirada";
    }
    return {};
}

InputHealthItemPresentation leaseHealthItem(const RuntimeSnapshot& s, InputControlPhasePresentation phase) {
    const auto id = InputHealthItemID::lease;
    const auto& owner = s.input.effectiveOwner;
    switch (phase) {
        case Phase::simulation:
            return item(id, "No requerido", notRequiredDetail, "minus.circle", false);
        case Phase::preparing:
            return item(id, "Preparando",
                        "El control permanece en el equipo principal mientras se confirma el otro equipo.", "clock",
                        true);
        case Phase::active:
            if (owner == LeaseOwner::satellite) {
                return item(id, "Confirmado", "El otro equipo tiene el control confirmado.", "checkmark.shield",
                            false);
            }
            return item(id, "En host", "El control permanece en el equipo principal.", "desktopcomputer", false);
        case Phase::returningToHost:
            return item(id, owner ? "Revocando" : "Expirando", returningDetail, "arrow.uturn.backward.circle", false);
        case Phase::pausedHost:
            return item(id, "Cerrado",
                        s.input.safetyReason == SafetyReason::panic
                            ? "El control remoto permanece cerrado hasta un rearme explícito."
                            : "El control remoto permanece cerrado mientras se recupera una sesión segura.",
                        "pause.circle", false);
        case Phase::cleanupUncertain:
            return item(id, owner == LeaseOwner::host ? "Cerrado" : "Cerrando", cleanupDetail,
                        "exclamationmark.shield", false);
    }
    return item(id, "", "", "", false);
}

std::array<InputHealthItemPresentation, 5> makeInputHealth(const RuntimeSnapshot& s,
                                                           InputControlPhasePresentation phase) {
    if (phase == Phase::simulation) {
        std::array<InputHealthItemPresentation, 5> rows;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            rows[index] = item(allInputHealthItemIDs[index], "No requerido", notRequiredDetail, "minus.circle", false);
        }
        return rows;
    }
    const std::optional<RuntimeRole> role = s.role;
    InputHealthItemPresentation capture;
    if (const auto* host = s.inputPermissions.hostState()) {
        capture = statusItem(InputHealthItemID::capture, host->captureSuppression,
                             "Este equipo puede dirigir el teclado y el ratón con seguridad.", role);
    } else {
        capture = item(InputHealthItemID::capture, "En el equipo principal",
                       "Esta comprobación se realiza en el equipo principal.", "desktopcomputer", false);
    }

    const InputReadinessProjection& r = s.input.satelliteReadiness;
    InputCapabilityStatus injector = InputCapabilityStatus::pending();
    InputCapabilityStatus selfTest = InputCapabilityStatus::pending();
    InputCapabilityStatus motionLane = InputCapabilityStatus::pending();
    if (r.sequence && !r.isFresh) {
        injector = InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable);
        selfTest = InputCapabilityStatus::error(InputPermissionIssue::selfTestFailed);
        motionLane = InputCapabilityStatus::error(InputPermissionIssue::featureUnavailable);
    } else if (r.sequence) {
        const bool helperReady = r.flags.contains(InputReadinessFlags::helperReachable |
                                                  InputReadinessFlags::helperSignatureValid |
                                                  InputReadinessFlags::accessibilityAllowed);
        injector = helperReady ? InputCapabilityStatus::granted()
                               : InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable);
        const bool selfTestReady = r.effectiveSelfTestAgeMilliseconds && *r.effectiveSelfTestAgeMilliseconds <= 299999 &&
                                   r.flags.contains(InputReadinessFlags::selfTestFresh);
        selfTest = selfTestReady ? InputCapabilityStatus::granted()
                                 : InputCapabilityStatus::error(InputPermissionIssue::selfTestFailed);
        motionLane = r.flags.contains(InputReadinessFlags::motionLaneReady)
                         ? InputCapabilityStatus::granted()
                         : InputCapabilityStatus::error(InputPermissionIssue::featureUnavailable);
    }
    return {capture,
            statusItem(InputHealthItemID::injector, injector, "El componente de control del otro equipo está listo.",
                       role),
            statusItem(InputHealthItemID::selfTest, selfTest,
                       "La comprobación del componente de control está vigente.", role),
            statusItem(InputHealthItemID::motionLane, motionLane,
                       "La conexión de movimiento y desplazamiento está lista.", role),
            leaseHealthItem(s, phase)};
}

InputAuthorityPresentation makeInputAuthorityPresentation(const RuntimeSnapshot& s) {
    InputAuthorityPresentation presentation;
    presentation.owner = ownerOf(s);
    presentation.phase = phaseOf(s);
    presentation.transition = std::string(transitionOf(s, presentation.phase, presentation.owner));
    if (s.input.safetyReason) presentation.safetyCause = std::string(safetyReasonDescription(*s.input.safetyReason));
    // A lock only asked for ends with its locker, not with an unlock the person would recognise.
    if (s.input.safetyReason == SafetyReason::locked && s.screenLock == ScreenLockCause::lockRequested) {
        presentation.safetyCause = std::string(lockRequestedDescription);
    }
    presentation.health = makeInputHealth(s, presentation.phase);
    return presentation;
}

}  // namespace veltrin
