#include "VeltrinRovoriApp/MenuBarContent.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Support/AppModelTestAccess.hpp"
#include "Support/HomeIntentRig.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;
using test_support::panickedHost;
using test_support::readyHost;
using Access = AppModelTestAccess;

// The menu as "title" rows, "—" for a separator, a trailing " (off)" for a disabled command.
std::vector<std::string> rows(const AppModel& model) {
    std::vector<std::string> out;
    for (const auto& item : MenuBarContent::items(model)) {
        if (item.kind == MenuBarItemKind::separator) {
            out.emplace_back("—");
        } else if (item.kind == MenuBarItemKind::status) {
            out.emplace_back("status");
        } else {
            out.push_back(item.title + (item.enabled ? "" : " (off)"));
        }
    }
    return out;
}

struct RecordingShell final : MenuBarShellActing {
    struct Shown {
        std::string identifier;
        HomeRoute route;
        bool intentRunning;
    };
    AppModel* model = nullptr;
    std::vector<Shown> shown;
    int terminations = 0;
    void showWindow(std::string_view identifier) override {
        shown.push_back({std::string(identifier), model->homeRoute(), model->isBusy()});
    }
    void requestTermination() override { ++terminations; }
};

TEST(MenuBarContent, ItemsFollowTheModelsState) {
    const std::string panic = "Pánico — devolver al host (";
    auto satellite = test_support::controlSnapshot(RuntimeRole::satellite);
    auto calibrating = readyHost();
    calibrating.lifecycle = RuntimeLifecycle::calibrating;
    auto paused = readyHost();
    paused.lifecycle = RuntimeLifecycle::paused;

    struct Case {
        std::string name;
        RuntimeSnapshot snapshot;
        bool busy;
        std::vector<std::string> panicRows;  // after the status line and its separator
        std::vector<std::string> middleRows;  // from "Abrir Veltrin" to the next separator
    };
    HomeIntentRig probe;
    const std::string shortcutText = probe.model->panicShortcutDescription();
    const std::string panicTitle = panic + shortcutText + ")";
    const std::vector<Case> cases = {
        {"satellite: no owner actions, no panic", satellite, false, {},
         {"Abrir Veltrin", "Pausar cámara y medición", "Recalibrar…"}},
        {"ready host", readyHost(), false,
         {"Controlar este equipo", "Controlar el otro equipo", panicTitle},
         {"Abrir Veltrin", "Pausar cámara y medición", "Recalibrar…", "Marcar último cambio como falso"}},
        {"busy host hides marking", readyHost(), true,
         {"Controlar este equipo (off)", "Controlar el otro equipo (off)", panicTitle},
         {"Abrir Veltrin", "Recalibrar… (off)"}},
        {"panic, not ready to re-arm", panickedHost(false), false,
         {"Controlar este equipo (off)", "Controlar el otro equipo (off)", panicTitle, "Rearmar control (off)"},
         {"Abrir Veltrin", "Pausar cámara y medición", "Recalibrar…"}},
        {"panic, ready to re-arm", panickedHost(true), false,
         {"Controlar este equipo (off)", "Controlar el otro equipo (off)", panicTitle, "Rearmar control"},
         {"Abrir Veltrin", "Pausar cámara y medición", "Recalibrar…"}},
        {"recalibrating: empty pause slot", calibrating, false,
         {"Controlar este equipo", "Controlar el otro equipo", panicTitle},
         {"Abrir Veltrin", "Recalibrar… (off)"}},
        {"paused", paused, false, {"Controlar este equipo", "Controlar el otro equipo", panicTitle},
         {"Abrir Veltrin", "Reanudar cámara y medición", "Recalibrar… (off)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeIntentRig rig;
        rig.apply(c.snapshot);
        if (c.busy) Access::startHomeIntent(*rig.model, 1);
        std::vector<std::string> expected = {"status", "—"};
        expected.insert(expected.end(), c.panicRows.begin(), c.panicRows.end());
        expected.push_back("—");
        expected.insert(expected.end(), c.middleRows.begin(), c.middleRows.end());
        const bool tools = rig.model->canOpenHomeTools();
        const auto off = [](bool enabled) { return std::string(enabled ? "" : " (off)"); };
        for (const auto& tail : std::vector<std::string>{
                 "—", "Diagnóstico" + off(tools), "Ajustes…" + off(tools),
                 "Reconfigurar…" + off(rig.model->canReconfigure()),
                 "Olvidar en este equipo…" + off(rig.model->canForgetThisComputer()), "—", "Salir de Veltrin"}) {
            expected.push_back(tail);
        }
        EXPECT_EQ(rows(*rig.model), expected);
    }
}

TEST(MenuBarContent, StatusLineSymbolsAndShortcuts) {
    HomeIntentRig rig;
    rig.apply(readyHost());
    const auto items = MenuBarContent::items(*rig.model);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].title, rig.model->menuStatusText());
    EXPECT_EQ(items[0].accessibilityLabel, "Estado de Veltrin: " + rig.model->menuStatusText());
    EXPECT_FALSE(items[0].enabled);

    std::vector<std::tuple<MenuBarAction, std::optional<std::string>, std::optional<std::string>>> seen;
    for (const auto& item : items) {
        if (item.kind == MenuBarItemKind::command) seen.emplace_back(item.action, item.symbol, item.shortcut);
    }
    using A = MenuBarAction;
    const std::vector<std::tuple<MenuBarAction, std::optional<std::string>, std::optional<std::string>>> expected = {
        {A::controlThisComputer, "desktopcomputer", std::nullopt},
        {A::controlOtherComputer, "rectangle.connected.to.line.below", std::nullopt},
        {A::triggerInputPanic, "exclamationmark.octagon", std::nullopt},
        {A::openVeltrin, std::nullopt, "Ctrl+O"},
        {A::pauseMeasurement, "pause", std::nullopt},
        {A::recalibrate, "scope", std::nullopt},
        {A::markLastDecisionFalse, "xmark.circle", std::nullopt},
        {A::showDiagnostics, "waveform.path.ecg", std::nullopt},
        {A::showSettings, "gearshape", std::nullopt},
        {A::reconfigure, "arrow.triangle.2.circlepath", std::nullopt},
        {A::forgetThisComputer, "trash", std::nullopt},
        {A::quit, std::nullopt, "Ctrl+Q"},
    };
    EXPECT_EQ(seen, expected);
}

TEST(MenuBarContent, NavigationItemsSetTheRouteBeforeOpeningTheMainWindow) {
    struct Case {
        MenuBarAction action;
        bool busy;
        HomeRoute route;
        bool confirmationShown;
    };
    const std::vector<Case> cases = {
        {MenuBarAction::openVeltrin, false, HomeRoute::overview, false},
        {MenuBarAction::showSettings, false, HomeRoute::settings, false},
        {MenuBarAction::forgetThisComputer, false, HomeRoute::settings, true},
        {MenuBarAction::forgetThisComputer, true, HomeRoute::settings, false},  // never the confirmation while busy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        HomeIntentRig rig;
        rig.apply(readyHost());
        rig.model->setHomeRoute(HomeRoute::diagnostics);
        if (c.busy) Access::startHomeIntent(*rig.model, 1);
        RecordingShell shell;
        shell.model = rig.model.get();
        MenuBarContent::choose(c.action, *rig.model, shell);
        ASSERT_EQ(shell.shown.size(), 1u);
        EXPECT_EQ(shell.shown[0].identifier, "veltrin-main");
        EXPECT_EQ(shell.shown[0].route, c.route);
        EXPECT_EQ(rig.model->isForgetConfirmationPresented(), c.confirmationShown);
        rig.settle();
        EXPECT_TRUE(rig.runtime->calls.empty());  // the menu never forgets by itself
    }
}

TEST(MenuBarContent, DiagnosticsAdvancesTheRequestEveryTimeWrapping) {
    HomeIntentRig rig;
    rig.apply(readyHost());
    RecordingShell shell;
    shell.model = rig.model.get();
    rig.model->setDiagnosticsRequestID(std::numeric_limits<std::uint64_t>::max() - 1);
    MenuBarContent::choose(MenuBarAction::showDiagnostics, *rig.model, shell);
    EXPECT_EQ(rig.model->diagnosticsRequestID(), std::numeric_limits<std::uint64_t>::max());
    MenuBarContent::choose(MenuBarAction::showDiagnostics, *rig.model, shell);
    EXPECT_EQ(rig.model->diagnosticsRequestID(), 0u);
    EXPECT_EQ(rig.model->homeRoute(), HomeRoute::diagnostics);
    EXPECT_EQ(shell.shown.size(), 2u);
}

TEST(MenuBarContent, IntentItemsRunTheIntentAndOnlyTwoOpenTheWindowWithoutWaiting) {
    struct Case {
        MenuBarAction action;
        RuntimeSnapshot snapshot;
        std::string operation;
        bool opensWindow;
    };
    const std::vector<Case> cases = {
        {MenuBarAction::controlThisComputer, readyHost(), "requestInputOwner", false},
        {MenuBarAction::controlOtherComputer, readyHost(), "requestInputOwner", false},
        {MenuBarAction::triggerInputPanic, readyHost(), "triggerInputPanic", false},
        {MenuBarAction::rearmInputAfterPanic, panickedHost(true), "rearmInputAfterPanic", false},
        {MenuBarAction::pauseMeasurement, readyHost(), "pause", false},
        {MenuBarAction::markLastDecisionFalse, readyHost(), "markLastDecisionFalse", false},
        {MenuBarAction::recalibrate, readyHost(), "prepareActiveCalibrationLayout", true},
        {MenuBarAction::reconfigure, readyHost(), "beginOnboarding", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        HomeIntentRig rig;
        rig.apply(c.snapshot);
        rig.runtime->holding = true;
        rig.runtime->layout = test_support::oneDisplayLayout();
        RecordingShell shell;
        shell.model = rig.model.get();
        MenuBarContent::choose(c.action, *rig.model, shell);
        EXPECT_EQ(shell.shown.size(), c.opensWindow ? 1u : 0u);
        if (c.opensWindow) {
            EXPECT_TRUE(shell.shown[0].intentRunning);  // it did not wait
        }
        rig.settle();
        EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{c.operation});
        rig.runtime->gate.open();
        rig.settle();
    }

    // A re-arm chosen after it stopped being possible reports why, through the model.
    HomeIntentRig rig;
    rig.apply(panickedHost(false));
    RecordingShell shell;
    shell.model = rig.model.get();
    MenuBarContent::choose(MenuBarAction::rearmInputAfterPanic, *rig.model, shell);
    EXPECT_EQ(rig.model->homeActionError(),
              "Ambos equipos y su conexión deben estar listos antes de rearmar el control.");

    MenuBarContent::choose(MenuBarAction::quit, *rig.model, shell);
    EXPECT_EQ(shell.terminations, 1);
    EXPECT_TRUE(shell.shown.empty());
}

}  // namespace
}  // namespace veltrin
