// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "VeltrinRuntime/Input/HostInputRouterHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimePanicShortcutTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimePanicShortcutTag> {
    static RuntimeMode& mode(RovoriRuntimeCore& r) { return r.mode_; }
    static std::optional<ActiveConfig>& activeConfig(RovoriRuntimeCore& r) { return r.activeConfig; }
    static bool& mutationInFlight(RovoriRuntimeCore& r) { return r.configurationMutationInFlight; }
    static const std::shared_ptr<HostInputRouter>& router(RovoriRuntimeCore& r) { return r.hostInputRouter; }
};

namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimePanicShortcutTag>;
using Operation = test_support::FakeRuntimeConfigurationManager::Operation;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using Outcome = std::expected<void, ManualInputControlError>;

ActiveConfig controlConfig(RuntimeRole role = RuntimeRole::host) {
    ActiveConfig config;
    config.role = role;
    config.inputMode = InputMode::control;
    return config;
}

PanicShortcutPreference preference(std::uint16_t keyCode, std::uint8_t modifiers) {
    PanicShortcutPreference result;
    result.keyCode = keyCode;
    result.modifiers = PanicShortcutModifiers{modifiers};
    return result;
}

const PanicShortcutPreference f5ControlShift = preference(96, PanicShortcutModifiers::control | PanicShortcutModifiers::shift);

RovoriRuntimeHarnessOptions hostIn(RuntimeMode mode, bool controlActivation = true) {
    RovoriRuntimeHarnessOptions options;
    options.mode = std::move(mode);
    options.activeConfig = controlConfig();
    options.controlActivationEnabled = controlActivation;
    return options;
}

PanicShortcut routerShortcut(RovoriRuntimeHarness& harness) {
    return HostInputRouterTestAccess::fields(*Access::router(harness.state())).panicShortcut;
}

TEST(RovoriRuntimePanicShortcut, ASatelliteIsRefusedBeforeThePreferenceIsExamined) {
    RovoriRuntimeHarness harness(
        [] {
            RovoriRuntimeHarnessOptions options;
            options.mode = RuntimeMode::measuring(controlConfig(RuntimeRole::satellite));
            return options;
        }());
    EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(preference(200, 1))),
              Outcome(std::unexpected(ManualInputControlError::hostOnly)));
    EXPECT_TRUE(harness.configuration->calls().empty());
}

TEST(RovoriRuntimePanicShortcut, InvalidPreferencesAreRefused) {
    RovoriRuntimeHarness harness(hostIn(RuntimeMode::measuring(controlConfig())));
    for (const PanicShortcutPreference& invalid : {preference(128, 7), preference(53, 16), preference(53, 4),
                                                   preference(53, 0), preference(53, 255)}) {
        EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(invalid)),
                  Outcome(std::unexpected(ManualInputControlError::invalidPanicShortcut)))
            << invalid.keyCode << "/" << int(invalid.modifiers.rawValue);
    }
    EXPECT_TRUE(harness.configuration->calls().empty());
    EXPECT_TRUE(harness.published.empty());
}

TEST(RovoriRuntimePanicShortcut, NothingIsStoredWhileTheConfigurationCannotChange) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    struct Case {
        const char* name;
        RuntimeMode mode;
        std::function<void(RovoriRuntimeCore&)> change;
    };
    const Case cases[] = {
        {"onboarding", RuntimeMode::onboarding(draft), [](RovoriRuntimeCore&) {}},
        {"calibrating", RuntimeMode::calibrating(CalibrationContext::active(controlConfig())), [](RovoriRuntimeCore&) {}},
        {"stopping", RuntimeMode::measuring(controlConfig()),
         [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::stopping(); }},
        {"another change in flight", RuntimeMode::measuring(controlConfig()),
         [](RovoriRuntimeCore& r) { Access::mutationInFlight(r) = true; }},
        {"no active configuration", RuntimeMode::paused(PauseContext::user),
         [](RovoriRuntimeCore& r) { Access::activeConfig(r).reset(); }},
        {"measuring another configuration", RuntimeMode::measuring(controlConfig()),
         [](RovoriRuntimeCore& r) {
             ActiveConfig other = controlConfig();
             other.port = 50001;
             Access::activeConfig(r) = other;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarness harness(hostIn(c.mode));
        c.change(harness.state());
        const bool inFlightBefore = Access::mutationInFlight(harness.state());
        EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(f5ControlShift)),
                  Outcome(std::unexpected(ManualInputControlError::configurationChanged)));
        EXPECT_TRUE(harness.configuration->calls().empty());
        EXPECT_TRUE(harness.published.empty());
        EXPECT_EQ(Access::mutationInFlight(harness.state()), inFlightBefore);
    }
}

TEST(RovoriRuntimePanicShortcut, StoredAndHandedToTheRouterWhileMeasuringOrPaused) {
    for (const RuntimeMode& mode :
         {RuntimeMode::measuring(controlConfig()), RuntimeMode::paused(PauseContext::journalFailure)}) {
        SCOPED_TRACE(mode.description());
        RovoriRuntimeHarness harness(hostIn(mode));
        // A pause entered from measuring keeps the configuration in force.
        Access::activeConfig(harness.state()) = controlConfig();
        EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(f5ControlShift)), Outcome());
        ActiveConfig durable = controlConfig();
        durable.panicShortcut = f5ControlShift;
        EXPECT_EQ(harness.configuration->active(), durable);
        EXPECT_EQ(Access::activeConfig(harness.state()), durable);
        if (mode.kind() == RuntimeMode::Case::measuring) {
            EXPECT_EQ(harness.runtime->mode(), RuntimeMode::measuring(durable));
        } else {
            EXPECT_EQ(harness.runtime->mode(), mode) << "stays paused with its context";
        }
        EXPECT_EQ(routerShortcut(harness),
                  (PanicShortcut{*InputKeyCode::make(96), InputFlags{InputFlags::control | InputFlags::shift}}));
        ASSERT_EQ(harness.published.size(), 1u);
        EXPECT_EQ(harness.published.back().panicShortcut, f5ControlShift);
        EXPECT_FALSE(Access::mutationInFlight(harness.state()));
    }
}

TEST(RovoriRuntimePanicShortcut, TheSamePreferenceStillGoesThroughTheStoreWithoutARouter) {
    RovoriRuntimeHarness harness(hostIn(RuntimeMode::measuring(controlConfig()), false));
    EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(PanicShortcutPreference::defaultValue())), Outcome());
    EXPECT_EQ(harness.configuration->calls(), std::vector<Operation>{Operation::persistPanicShortcut});
    EXPECT_EQ(harness.published.size(), 1u);
    EXPECT_EQ(Access::router(harness.state()), nullptr);
}

TEST(RovoriRuntimePanicShortcut, AStoreFailureIsAConfigurationChange) {
    RovoriRuntimeHarness harness(hostIn(RuntimeMode::measuring(controlConfig())));
    harness.configuration->failNext(Operation::persistPanicShortcut,
                                    ConfigurationError(RuntimeConfigurationError::activeConfigurationChanged));
    EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(f5ControlShift)),
              Outcome(std::unexpected(ManualInputControlError::configurationChanged)));
    EXPECT_FALSE(Access::mutationInFlight(harness.state()));
    EXPECT_EQ(routerShortcut(harness), PanicShortcut::recommended());
    EXPECT_TRUE(harness.published.empty());
    // A second attempt is not blocked by the first.
    EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(f5ControlShift)), Outcome());
}

TEST(RovoriRuntimePanicShortcut, AModeChangeDuringTheStoreLeavesTheRuntimeAsItIs) {
    RovoriRuntimeHarness harness(hostIn(RuntimeMode::measuring(controlConfig())));
    harness.configuration->hold(Operation::persistPanicShortcut);
    std::optional<Outcome> outcome;
    auto operation = [&]() -> asio::awaitable<void> {
        outcome = co_await harness.runtime->updatePanicShortcut(f5ControlShift);
    };
    asio::co_spawn(MainExecutorAsioAdapter(*harness.scheduler), operation(), asio::detached);
    harness.scheduler->runDue();
    ASSERT_TRUE(harness.configuration->waitUntilHeld(Operation::persistPanicShortcut));
    EXPECT_TRUE(Access::mutationInFlight(harness.state()));
    // Meanwhile a second change is refused, and the runtime starts onboarding.
    EXPECT_EQ(harness.run(harness.runtime->updatePanicShortcut(f5ControlShift)),
              Outcome(std::unexpected(ManualInputControlError::configurationChanged)));
    Access::mode(harness.state()) = RuntimeMode::onboarding(OnboardingDraft::fresh());
    harness.configuration->release(Operation::persistPanicShortcut);
    ASSERT_TRUE(test_support::runDueUntil(*harness.scheduler, [&] { return outcome.has_value(); }));

    EXPECT_EQ(*outcome, Outcome(std::unexpected(ManualInputControlError::configurationChanged)));
    EXPECT_EQ(harness.configuration->active()->panicShortcut, f5ControlShift) << "the store kept it";
    EXPECT_EQ(Access::activeConfig(harness.state()), controlConfig()) << "the runtime did not take it";
    EXPECT_EQ(routerShortcut(harness), PanicShortcut::recommended());
    EXPECT_FALSE(Access::mutationInFlight(harness.state()));
    EXPECT_TRUE(harness.published.empty());
}

TEST(ManualInputControlError, EveryCaseHasItsText) {
    using E = ManualInputControlError;
    const std::pair<E, std::string_view> texts[] = {
        {E::hostOnly, "Solo el equipo host puede cambiar la autoridad de entrada."},
        {E::controlUnavailable, "El control real no está activo en esta configuración."},
        {E::activeSessionUnavailable, "No hay una sesión autenticada de control disponible."},
        {E::acquisitionRequirementsNotReady, "Captura, inyector, self-test, readiness y motion lane deben estar sanos."},
        {E::panicLatched, "El control está pausado por pánico y requiere un rearme explícito."},
        {E::panicNotLatched, "El control no está pausado por pánico."},
        {E::automaticControlRequiresStableHost,
         "El control automático solo puede armarse con la entrada estable en el host."},
        {E::calibrationTopologyChanged,
         "Cambió la disposición de pantallas. Recalibra antes de volver a activar la mirada automática."},
        {E::invalidPanicShortcut, "El atajo de pánico no es válido."},
        {E::configurationChanged, "La configuración activa cambió durante la operación."},
        {E::settlementTimedOut,
         "No se pudo confirmar a tiempo que la entrada hubiera vuelto a este equipo. Veltrin mantiene el control "
         "cerrado."},
        {E::cursorRestorationFailed,
         "La entrada volvió al host, pero no se pudo confirmar la restauración del cursor."},
    };
    for (const auto& [error, text] : texts) {
        EXPECT_EQ(userFacingErrorDescription(error), text) << static_cast<int>(error);
    }
}

}  // namespace
}  // namespace veltrin
