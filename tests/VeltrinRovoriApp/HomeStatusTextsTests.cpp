#include "VeltrinRovoriApp/HomeStatusTexts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/SnapshotBuilding.hpp"
#include "VeltrinRovoriApp/UserFacingErrorDescription.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"

namespace veltrin {
namespace {

using test_support::controlSnapshot;

TEST(HomeStatusTexts, MenuStatusTakesTheFirstRowThatHolds) {
    EXPECT_EQ(menuStatusText(std::nullopt), "Iniciando");
    struct Case {
        const char* name;
        std::function<void(RuntimeSnapshot&)> change;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"error before stopping",
         [](RuntimeSnapshot& s) {
             s.lastError = RuntimeError::cameraUnavailable();
             s.lifecycle = RuntimeLifecycle::stopping;
         },
         "Veltrin necesita atención"},
        {"stopping", [](RuntimeSnapshot& s) { s.lifecycle = RuntimeLifecycle::stopping; }, "Cerrando Veltrin"},
        {"onboarding before phase",
         [](RuntimeSnapshot& s) {
             s.lifecycle = RuntimeLifecycle::onboarding;
             s.input.cleanupUncertain = true;
         },
         "Configuración incompleta"},
        {"returning",
         [](RuntimeSnapshot& s) { s.input.transferState = InputTransferState::revokingSatellite(SafetyReason::gaze); },
         "Volviendo al equipo del trabajo"},
        {"paused host",
         [](RuntimeSnapshot& s) { s.input.transferState = InputTransferState::pausedHost(SafetyReason::panic); },
         "Control pausado — entrada en host"},
        {"cleanup", [](RuntimeSnapshot& s) { s.input.cleanupUncertain = true; }, "Limpieza de entrada pendiente"},
        {"active on the satellite",
         [](RuntimeSnapshot& s) {
             s.input.transferState = InputTransferState::stableSatellite();
             s.input.effectiveOwner = LeaseOwner::satellite;
         },
         "Teclado y ratón: Equipo personal"},
        {"preparing", [](RuntimeSnapshot& s) { s.controlPreparation.inFlight = true; }, "Preparando control"},
        {"simulation measuring",
         [](RuntimeSnapshot& s) {
             s.input.mode = InputMode::rovori;
             s.inputControlConfigured = false;
         },
         "Configuración pendiente"},
        {"simulation paused",
         [](RuntimeSnapshot& s) {
             s.input.mode = InputMode::rovori;
             s.inputControlConfigured = false;
             s.lifecycle = RuntimeLifecycle::paused;
         },
         "Medición pausada"},
        {"simulation calibrating",
         [](RuntimeSnapshot& s) {
             s.input.mode = InputMode::rovori;
             s.inputControlConfigured = false;
             s.lifecycle = RuntimeLifecycle::calibrating;
         },
         "Calibrando"},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot();
        c.change(s);
        EXPECT_EQ(menuStatusText(s), c.expected) << c.name;
    }
}

TEST(HomeStatusTexts, AutomaticControlTextByStateAndTransfer) {
    EXPECT_EQ(automaticInputControlStatusText(std::nullopt), "Apagado. Los cambios de destino siguen siendo manuales.");
    struct Case {
        AutomaticInputControlState state;
        InputTransferState transfer;
        std::string expected;
    };
    const std::vector<Case> cases{
        {AutomaticInputControlState::off, InputTransferState::stableSatellite(),
         "Apagado. Los cambios de destino siguen siendo manuales."},
        {AutomaticInputControlState::arming, InputTransferState::stableHost(),
         "Preparando cinco muestras nuevas y coherentes antes de permitir un cambio."},
        {AutomaticInputControlState::active, InputTransferState::stableSatellite(),
         "Activo. La mirada puede solicitar cambios usando el plano de control seguro."},
        {AutomaticInputControlState::paused, InputTransferState::emergencyFailback(SafetyReason::tap, {}),
         "Veltrin está devolviendo el teclado y el ratón al equipo principal."},
        {AutomaticInputControlState::paused, InputTransferState::pausedHost(SafetyReason::panic),
         "Pausado por seguridad. Veltrin no cambiará el control hasta que vuelvas a activarlo."},
        {AutomaticInputControlState::paused, InputTransferState::stableHost(),
         "Pausado por seguridad. El teclado y el ratón están en el equipo principal."},
        {AutomaticInputControlState::paused, InputTransferState::renewingGeneration(),
         "Pausado por seguridad. Veltrin está cerrando el control del otro equipo."},
    };
    for (const Case& c : cases) {
        RuntimeSnapshot s = controlSnapshot();
        s.automaticInputControlState = c.state;
        s.input.transferState = c.transfer;
        EXPECT_EQ(automaticInputControlStatusText(s), c.expected);
    }
}

TEST(HomeStatusTexts, RuntimeErrorMessagesUseOnlyTheTextsTheyName) {
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::listenerFailed("")), "No se pudo mantener el enlace de red: ");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::calibrationFailed(" x")), "La calibración no terminó:  x");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::journalFailed("disk")),
              "La medición se ha detenido porque el diario no pudo guardarse o cerrarse. Reinicia Veltrin antes de "
              "volver a medir.");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::configurationFailed("store")),
              "No se pudo aplicar o guardar la configuración. Revisa el estado actual y vuelve a intentarlo.");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::localCleanupIncomplete()),
              "Veltrin retiró la configuración, pero no pudo terminar toda la limpieza local. Reinicia Veltrin antes "
              "de volver a emparejar este equipo.");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::cameraUnavailable()), "La cámara configurada no está disponible.");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::noMarkableDecision()), "No hay un cambio reciente que se pueda marcar.");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::peerVersionMismatch()),
              "El otro equipo tiene otra versión de Veltrin; actualiza los dos");
    EXPECT_EQ(runtimeErrorMessage(RuntimeError::possiblePeerVersionMismatch()),
              "El otro equipo no respondió; puede que tenga otra versión de Veltrin. Si es así, actualiza los dos.");
}

TEST(HomeStatusTexts, PanicShortcutInLinuxKeyNamesAndFixedOrder) {
    struct Case {
        std::uint16_t keyCode;
        std::uint8_t modifiers;
        std::string expected;
    };
    const std::vector<Case> cases{
        {53, 7, "Ctrl+Alt+Super+Esc"},
        {0, PanicShortcutModifiers::control | PanicShortcutModifiers::shift, "Ctrl+Mayús+Tecla 0"},
        {111, 15, "Ctrl+Alt+Mayús+Super+F12"},
        {105, PanicShortcutModifiers::command | PanicShortcutModifiers::option, "Alt+Super+F13"},
        {107, PanicShortcutModifiers::shift | PanicShortcutModifiers::command, "Mayús+Super+F14"},
        {127, 0, "Tecla 127"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describePanicShortcut({c.keyCode, PanicShortcutModifiers{c.modifiers}}), c.expected);
    }
    EXPECT_EQ(describePanicShortcut(PanicShortcutPreference::defaultValue()), "Ctrl+Alt+Super+Esc");
}

TEST(UserFacingErrorDescription, FixedTextsThenTrimmedOwnTextThenFallback) {
    const std::string fallback = "No se pudo.";
    EXPECT_EQ(userFacingErrorDescription(RuntimeConfigurationError::invalidDraft, fallback),
              "La configuración está incompleta. Revisa los pasos anteriores.");
    EXPECT_EQ(userFacingErrorDescription(RuntimeConfigurationError::draftChanged, fallback),
              "La configuración cambió mientras se realizaba la acción. Revisa este paso y vuelve a intentarlo.");
    EXPECT_EQ(userFacingErrorDescription(RuntimeConfigurationError::activeConfigurationChanged, fallback),
              "La configuración activa cambió mientras se realizaba la acción. Revisa el estado actual y vuelve a "
              "intentarlo.");
    EXPECT_EQ(userFacingErrorDescription(PairingShareError::timedOut, fallback),
              "Se agotó el tiempo para guardar la invitación. Vuelve a intentarlo.");
    // A type with no user-facing text, a case without one, and the cancellation: the fallback.
    EXPECT_EQ(userFacingErrorDescription(PairingShareError::cancelled, fallback), fallback);
    EXPECT_EQ(userFacingErrorDescription(AppError::cancellation(), fallback), fallback);
}

// An error whose user-facing text is whatever the test gives.
struct TextError {
    std::string text;
};
std::string_view description(const TextError&) { return "text"; }
std::optional<std::string> localizedDescription(const TextError& error) { return error.text; }

TEST(UserFacingErrorDescription, OwnTextTrimmedAtBothEndsOnly) {
    EXPECT_EQ(userFacingErrorDescription(TextError{" \n\u00a0Falta  algo.\r\n"}, "f"), "Falta  algo.");
    EXPECT_EQ(userFacingErrorDescription(TextError{" \n\t\u3000"}, "f"), "f");
    EXPECT_EQ(userFacingErrorDescription(TextError{""}, ""), "");
}

}  // namespace
}  // namespace veltrin
