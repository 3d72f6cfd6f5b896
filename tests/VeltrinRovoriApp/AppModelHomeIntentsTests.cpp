#include "VeltrinRovoriApp/AppModel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Support/AppModelTestAccess.hpp"
#include "Support/HomeIntentRig.hpp"
#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;
using test_support::oneDisplayLayout;
using test_support::panickedHost;
using test_support::readyHost;
using Access = AppModelTestAccess;

const std::string cannotPrepare = "No se pudo preparar esta acción.";
const std::string fallback = "La acción no pudo completarse. Vuelve a intentarlo.";
const std::string automaticUnavailable =
    "El control automático necesita medición activa, entrada estable en el host y todos los requisitos de control "
    "preparados.";
const std::string rearmUnavailable = "Ambos equipos y su conexión deben estar listos antes de rearmar el control.";
const std::string invalidShortcut = "El atajo de pánico no es válido.";
const std::string noMarkable = "No hay un cambio reciente que se pueda marcar.";
const std::string panicAnnouncement = "Pánico activado. La entrada vuelve al host y el control queda pausado.";

PanicShortcutPreference shortcut(std::uint16_t keyCode, std::uint8_t modifiers) {
    return {keyCode, PanicShortcutModifiers{modifiers}};
}
constexpr std::uint8_t controlOption = PanicShortcutModifiers::control | PanicShortcutModifiers::option;

// One framed intent: the snapshot and model state where its guard holds, how it is called,
// the runtime operation it reaches, its announcement, and the text it writes while busy.
struct IntentCase {
    std::string name;
    std::function<RuntimeSnapshot()> snapshot;
    std::function<void(HomeIntentRig&)> prepare;
    std::function<void(AppModel&)> intent;
    std::string operation;
    std::optional<std::string> announcement;
    std::optional<std::string> busyText;
};

RuntimeSnapshot withAutomaticControl(AutomaticInputControlState state) {
    auto s = readyHost();
    s.automaticInputControlState = state;
    return s;
}
RuntimeSnapshot withLifecycle(RuntimeLifecycle lifecycle) {
    auto s = readyHost();
    s.lifecycle = lifecycle;
    return s;
}
void openEditor(HomeIntentRig& rig) { rig.model->setPendingRecalibrationLayout(oneDisplayLayout()); }
void nothing(HomeIntentRig&) {}

std::vector<IntentCase> framedIntents() {
    return {
        {"controlThisComputer", readyHost, nothing, [](AppModel& m) { m.controlThisComputer(); }, "requestInputOwner",
         "El control se está devolviendo a este equipo.", std::nullopt},
        {"controlOtherComputer", readyHost, nothing, [](AppModel& m) { m.controlOtherComputer(); }, "requestInputOwner",
         "Veltrin está preparando el otro equipo.", std::nullopt},
        {"automaticOn", readyHost, nothing, [](AppModel& m) { m.setAutomaticInputControlEnabled(true); },
         "setAutomaticInputControlEnabled(true)", "Control automático experimental en preparación.",
         automaticUnavailable},
        {"automaticOff", [] { return withAutomaticControl(AutomaticInputControlState::active); }, nothing,
         [](AppModel& m) { m.setAutomaticInputControlEnabled(false); }, "setAutomaticInputControlEnabled(false)",
         "Control automático desactivado. La entrada vuelve al equipo del trabajo.", std::nullopt},
        {"rearm", [] { return panickedHost(true); }, nothing, [](AppModel& m) { m.rearmInputAfterPanic(); },
         "rearmInputAfterPanic", "Control rearmado en este equipo.", rearmUnavailable},
        {"saveShortcut", readyHost, nothing, [](AppModel& m) { m.savePanicShortcut(shortcut(12, controlOption)); },
         "updatePanicShortcut", "Atajo de pánico actualizado.", std::nullopt},
        {"pause", readyHost, nothing, [](AppModel& m) { m.pauseMeasurement(); }, "pause", std::nullopt, std::nullopt},
        {"resume", [] { return withLifecycle(RuntimeLifecycle::paused); }, nothing,
         [](AppModel& m) { m.resumeMeasurement(); }, "resume", std::nullopt, std::nullopt},
        {"recalibrate", readyHost, nothing, [](AppModel& m) { m.recalibrate(); }, "prepareActiveCalibrationLayout",
         std::nullopt, std::nullopt},
        {"confirmRecalibration", readyHost, openEditor,
         [](AppModel& m) { m.confirmRecalibration(oneDisplayLayout(), false); }, "beginActiveCalibration",
         std::nullopt, std::nullopt},
        {"refreshEditor", readyHost, openEditor, [](AppModel& m) { m.refreshRecalibrationLayout(); },
         "prepareActiveCalibrationLayout", std::nullopt, std::nullopt},
        {"cancelCalibration", [] { return withLifecycle(RuntimeLifecycle::calibrating); }, nothing,
         [](AppModel& m) { m.cancelActiveCalibration(); }, "cancelCalibration", std::nullopt, std::nullopt},
        {"markFalse", readyHost, nothing, [](AppModel& m) { m.markLastDecisionFalse(); }, "markLastDecisionFalse",
         "El último cambio se ha marcado como falso.", noMarkable},
        {"reconfigure", readyHost, nothing, [](AppModel& m) { m.beginReconfiguration(); }, "beginOnboarding",
         std::nullopt, std::nullopt},
        {"forget", readyHost, [](HomeIntentRig& rig) { rig.model->setForgetConfirmationPresented(true); },
         [](AppModel& m) { m.confirmForgetThisComputer(); }, "forgetThisComputer", std::nullopt, std::nullopt},
    };
}

TEST(AppModelHomeIntents, EachRunsItsOperationUnderANewGenerationAndAnnouncesItsSuccess) {
    for (const auto& c : framedIntents()) {
        SCOPED_TRACE(c.name);
        HomeIntentRig rig;
        rig.apply(c.snapshot());
        c.prepare(rig);
        rig.runtime->layout = oneDisplayLayout("display-2");
        rig.announcer->spoken.clear();
        rig.model->setHomeActionError("una línea anterior");
        // The generation wraps.
        Access::setHomeIntentGeneration(*rig.model, std::numeric_limits<std::uint64_t>::max());

        c.intent(*rig.model);
        EXPECT_TRUE(rig.model->isBusy());
        EXPECT_EQ(rig.model->homeActionError(), std::nullopt);
        EXPECT_EQ(Access::homeIntentGeneration(*rig.model), 0u);
        EXPECT_TRUE(rig.runtime->calls.empty());  // the task starts on the main executor, not inline

        rig.settle();
        EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{c.operation});
        EXPECT_FALSE(rig.model->isBusy());
        EXPECT_FALSE(Access::homeIntentRunning(*rig.model));
        EXPECT_EQ(rig.model->homeAnnouncement(), c.announcement);
        EXPECT_EQ(rig.lastSpoken(), c.announcement);
    }
}

TEST(AppModelHomeIntents, WhileBusyOnlyFourIntentsWriteTheirTextAndNoneRuns) {
    for (const auto& c : framedIntents()) {
        SCOPED_TRACE(c.name);
        HomeIntentRig rig;
        rig.apply(c.snapshot());
        c.prepare(rig);
        Access::startHomeIntent(*rig.model, 7);

        c.intent(*rig.model);
        rig.settle();
        EXPECT_EQ(rig.model->homeActionError(), c.busyText);
        EXPECT_TRUE(rig.runtime->calls.empty());
        EXPECT_TRUE(rig.model->isBusy());
        EXPECT_EQ(Access::homeIntentGeneration(*rig.model), 7u);
    }
}

TEST(AppModelHomeIntents, WithoutTheRuntimeInterfaceEveryFramedIntentSaysItCannotPrepare) {
    for (const auto& c : framedIntents()) {
        SCOPED_TRACE(c.name);
        HomeIntentRig rig(/*withRuntime=*/false);
        rig.apply(c.snapshot());
        c.prepare(rig);
        c.intent(*rig.model);
        EXPECT_EQ(rig.model->homeActionError(), cannotPrepare);
        EXPECT_FALSE(rig.model->isBusy());
    }
    // Also while busy, when the intent's own guard lets it reach the frame.
    for (const auto& intent : std::vector<std::function<void(AppModel&)>>{
             [](AppModel& m) { m.savePanicShortcut(shortcut(12, controlOption)); },
             [](AppModel& m) {
                 m.setForgetConfirmationPresented(true);
                 m.confirmForgetThisComputer();
             }}) {
        HomeIntentRig rig(/*withRuntime=*/false);
        rig.apply(readyHost());
        Access::startHomeIntent(*rig.model, 7);
        intent(*rig.model);
        EXPECT_EQ(rig.model->homeActionError(), cannotPrepare);
    }
    HomeIntentRig rig(/*withRuntime=*/false);
    rig.apply(readyHost());
    rig.model->triggerInputPanic();
    EXPECT_EQ(rig.model->homeActionError(), "No se pudo activar el pánico.");
}

TEST(AppModelHomeIntents, AFailureShowsAndAnnouncesItsUserFacingTextOrTheFallback) {
    struct Case {
        AppError error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {AppError(PairingShareError::timedOut), "Se agotó el tiempo para guardar la invitación. Vuelve a intentarlo."},
        {AppError(PairingDocumentHandlerError::payloadTooLarge), fallback},
    };
    for (const auto& c : cases) {
        HomeIntentRig rig;
        rig.apply(readyHost());
        rig.runtime->failure = c.error;
        rig.model->controlThisComputer();
        rig.settle();
        EXPECT_EQ(rig.model->homeActionError(), c.text);
        EXPECT_EQ(rig.model->homeAnnouncement(), c.text);
        EXPECT_EQ(rig.lastSpoken(), c.text);
        EXPECT_FALSE(rig.model->isBusy());
    }
}

TEST(AppModelHomeIntents, AnAbandonedIntentNeverShowsItsOutcome) {
    // Ended by the panic or by an onboarding snapshot; succeeding or failing afterwards.
    for (const bool byPanic : {true, false}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(testing::Message() << "byPanic " << byPanic << " fails " << fails);
            HomeIntentRig rig;
            rig.apply(readyHost());
            rig.runtime->holding = true;
            rig.model->controlThisComputer();
            ASSERT_TRUE(test_support::runDueUntil(rig.main, [&] { return rig.runtime->gate.isWaiting(); }));

            if (byPanic) {
                rig.model->triggerInputPanic();
                EXPECT_FALSE(rig.model->isBusy());  // at once: the panic does not wait
            } else {
                auto onboarding = readyHost();
                onboarding.lifecycle = RuntimeLifecycle::onboarding;
                rig.apply(onboarding);
            }
            rig.settle();
            const auto announcementBefore = rig.model->homeAnnouncement();
            if (byPanic) {
                EXPECT_EQ(announcementBefore, panicAnnouncement);
            }
            const auto spokenBefore = rig.announcer->spoken.size();

            if (fails) rig.runtime->failure = AppError(PairingShareError::timedOut);
            rig.runtime->gate.open();
            rig.settle();
            EXPECT_EQ(rig.model->homeActionError(), std::nullopt);
            EXPECT_EQ(rig.model->homeAnnouncement(), announcementBefore);
            EXPECT_EQ(rig.announcer->spoken.size(), spokenBefore);
            EXPECT_FALSE(rig.model->isBusy());
        }
    }
}

TEST(AppModelHomeIntents, ThePanicTakesNoGenerationAndLetsOtherIntentsStartWhileItRuns) {
    HomeIntentRig rig;
    rig.apply(readyHost());
    rig.model->setHomeActionError("una línea anterior");
    rig.runtime->holdPanic = true;
    rig.model->triggerInputPanic();
    EXPECT_EQ(rig.model->homeActionError(), std::nullopt);
    EXPECT_FALSE(rig.model->isBusy());
    EXPECT_EQ(Access::homeIntentGeneration(*rig.model), 0u);
    ASSERT_TRUE(test_support::runDueUntil(rig.main, [&] { return rig.runtime->panicGate.isWaiting(); }));

    rig.model->pauseMeasurement();
    rig.settle();
    EXPECT_EQ(rig.runtime->calls, (std::vector<std::string>{"triggerInputPanic", "pause"}));
    rig.runtime->panicGate.open();
    rig.settle();
    EXPECT_EQ(rig.lastSpoken(), panicAnnouncement);

    // Refused by its predicate: nothing at all (the satellite has no panic).
    HomeIntentRig satellite;
    satellite.apply(test_support::controlSnapshot(RuntimeRole::satellite));
    satellite.model->triggerInputPanic();
    satellite.settle();
    EXPECT_TRUE(satellite.runtime->calls.empty());
    EXPECT_EQ(satellite.model->homeActionError(), std::nullopt);
}

TEST(AppModelHomeIntents, PanicShortcutValidation) {
    struct Case {
        std::string name;
        RuntimeSnapshot snapshot;
        PanicShortcutPreference preference;
        bool sent;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"127 with Control and Option", readyHost(), shortcut(127, controlOption), true, std::nullopt},
        {"four modifiers", readyHost(), shortcut(0, 15), true, std::nullopt},
        {"key code 128", readyHost(), shortcut(128, controlOption), false, invalidShortcut},
        {"one modifier", readyHost(), shortcut(12, PanicShortcutModifiers::command), false, invalidShortcut},
        {"modifier value 16", readyHost(), shortcut(12, 16), false, invalidShortcut},
        {"modifier value 17", readyHost(), shortcut(12, 17), false, invalidShortcut},
        {"on the satellite", test_support::controlSnapshot(RuntimeRole::satellite), shortcut(12, controlOption), false,
         invalidShortcut},
        {"the shortcut in force", readyHost(), PanicShortcutPreference::defaultValue(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeIntentRig rig;
        rig.apply(c.snapshot);
        rig.announcer->spoken.clear();
        rig.model->savePanicShortcut(c.preference);
        rig.settle();
        EXPECT_EQ(rig.model->homeActionError(), c.error);
        EXPECT_EQ(rig.runtime->shortcuts,
                  c.sent ? std::vector<PanicShortcutPreference>{c.preference} : std::vector<PanicShortcutPreference>{});
        if (!c.sent) {
            EXPECT_TRUE(rig.announcer->spoken.empty());
        }
        // The published shortcut follows the next snapshot only.
        EXPECT_EQ(rig.model->panicShortcutPreference(), PanicShortcutPreference::defaultValue());
    }
}

TEST(AppModelHomeIntents, TheRecalibrationEditorOpensOnSuccessAndStaysOpenWhenTheStartFails) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        HomeIntentRig rig;
        rig.apply(readyHost());
        rig.runtime->layout = oneDisplayLayout("display-live");
        if (fails) rig.runtime->failure = AppError(PairingShareError::timedOut);
        rig.model->recalibrate();
        rig.settle();
        EXPECT_EQ(rig.model->pendingRecalibrationLayout(),
                  fails ? std::nullopt : std::optional<CalibrationLayout>(oneDisplayLayout("display-live")));
    }

    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        HomeIntentRig rig;
        rig.apply(readyHost());
        rig.model->setPendingRecalibrationLayout(oneDisplayLayout("display-pending"));
        if (fails) rig.runtime->failure = AppError(PairingShareError::timedOut);
        // The layout the user confirmed, not necessarily the pending one.
        rig.model->confirmRecalibration(oneDisplayLayout("display-edited"), true);
        rig.settle();
        ASSERT_EQ(rig.runtime->plans.size(), 1u);
        EXPECT_EQ(rig.runtime->plans[0], CalibrationPlan(oneDisplayLayout("display-edited"), true));
        EXPECT_EQ(rig.model->pendingRecalibrationLayout().has_value(), fails);
        EXPECT_EQ(rig.model->homeActionError().has_value(), fails);
    }

    HomeIntentRig rig;
    rig.apply(readyHost());
    rig.model->setPendingRecalibrationLayout(oneDisplayLayout("display-old"));
    rig.runtime->layout = oneDisplayLayout("display-new");
    rig.model->refreshRecalibrationLayout();
    rig.settle();
    EXPECT_EQ(rig.model->pendingRecalibrationLayout(), oneDisplayLayout("display-new"));
}

TEST(AppModelHomeIntents, ForgettingHidesTheConfirmationFirstAndWaitsTwoSecondsAtMost) {
    HomeIntentRig rig;
    rig.apply(readyHost());
    rig.model->confirmForgetThisComputer();  // not confirmed: nothing
    rig.settle();
    EXPECT_TRUE(rig.runtime->calls.empty());

    rig.model->setForgetConfirmationPresented(true);
    std::vector<AppModelProperty> order;
    rig.model->addObserver([&](AppModelProperty p) { order.push_back(p); });
    rig.model->confirmForgetThisComputer();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), AppModelProperty::isForgetConfirmationPresented);
    EXPECT_FALSE(rig.model->isForgetConfirmationPresented());
    rig.settle();
    EXPECT_EQ(rig.runtime->forgetTimeouts, std::vector<double>{2000.0});
}

TEST(AppModelHomeIntents, RefusedGuardsWriteOnlyTheirOwnTexts) {
    HomeIntentRig rig;
    rig.apply(panickedHost(/*ready=*/false));
    rig.model->rearmInputAfterPanic();
    EXPECT_EQ(rig.model->homeActionError(), rearmUnavailable);

    auto unmarkable = readyHost();
    unmarkable.lastDecisionMarkable = false;
    rig.apply(unmarkable);
    rig.model->setHomeActionError(std::nullopt);
    rig.model->markLastDecisionFalse();
    EXPECT_EQ(rig.model->homeActionError(), noMarkable);

    // Measurement is not active: switching automatic control on says why.
    auto paused = withLifecycle(RuntimeLifecycle::paused);
    rig.apply(paused);
    rig.model->setHomeActionError(std::nullopt);
    rig.model->setAutomaticInputControlEnabled(true);
    EXPECT_EQ(rig.model->homeActionError(), automaticUnavailable);

    // Automatic control is off: switching it off does nothing; so does a refused control request.
    rig.apply(readyHost());
    rig.model->setHomeActionError(std::nullopt);
    rig.model->setAutomaticInputControlEnabled(false);
    rig.apply(panickedHost(/*ready=*/true));
    rig.model->controlThisComputer();
    rig.settle();
    EXPECT_TRUE(rig.runtime->calls.empty());
    EXPECT_EQ(rig.model->homeActionError(), std::nullopt);
}

}  // namespace
}  // namespace veltrin
