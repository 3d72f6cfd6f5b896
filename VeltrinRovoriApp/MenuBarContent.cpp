#include "VeltrinRovoriApp/MenuBarContent.hpp"

#include <utility>

#include "VeltrinRovoriApp/AppModel.hpp"

namespace veltrin {
namespace {

MenuBarItem menuSeparator() {
    MenuBarItem item;
    item.kind = MenuBarItemKind::separator;
    item.enabled = false;
    return item;
}

MenuBarItem menuCommand(std::string title, std::optional<std::string> symbol, bool enabled, MenuBarAction action,
                        std::optional<std::string> shortcut = std::nullopt) {
    MenuBarItem item;
    item.title = std::move(title);
    item.symbol = std::move(symbol);
    item.enabled = enabled;
    item.action = action;
    item.shortcut = std::move(shortcut);
    return item;
}

bool menuShowsMarkLastDecisionFalse(const AppModel& model) {
    if (model.isBusy()) return false;
    const auto presentation = model.roleHomePresentation();
    const auto* host = presentation ? presentation->host() : nullptr;
    return host != nullptr && host->canMarkLastDecisionFalse;
}

}  // namespace

std::vector<MenuBarItem> MenuBarContent::items(const AppModel& model) {
    std::vector<MenuBarItem> items;
    const auto status = model.menuStatusText();
    MenuBarItem statusLine;
    statusLine.kind = MenuBarItemKind::status;
    statusLine.title = status;
    statusLine.enabled = false;
    statusLine.accessibilityLabel = "Estado de Veltrin: " + status;
    items.push_back(std::move(statusLine));
    items.push_back(menuSeparator());
    if (model.showsManualInputOwnerActions()) {
        items.push_back(menuCommand("Controlar este equipo", "desktopcomputer", model.canControlThisComputer(),
                                MenuBarAction::controlThisComputer));
        items.push_back(menuCommand("Controlar el otro equipo", "rectangle.connected.to.line.below",
                                model.canControlOtherComputer(), MenuBarAction::controlOtherComputer));
    }
    if (model.showsHostPanicAction()) {
        items.push_back(menuCommand("Pánico — devolver al host (" + model.panicShortcutDescription() + ")",
                                "exclamationmark.octagon", model.canTriggerInputPanic(),
                                MenuBarAction::triggerInputPanic));
        if (model.inputIsPausedForPanic()) {
            items.push_back(menuCommand("Rearmar control", "lock.open", model.canRearmInputAfterPanic(),
                                    MenuBarAction::rearmInputAfterPanic));
        }
    }
    items.push_back(menuSeparator());
    items.push_back(menuCommand("Abrir Veltrin", std::nullopt, true, MenuBarAction::openVeltrin, "Ctrl+O"));
    // One slot: pause, else resume, else nothing.
    if (model.canPause()) {
        items.push_back(menuCommand("Pausar cámara y medición", "pause", true, MenuBarAction::pauseMeasurement));
    } else if (model.canResume()) {
        items.push_back(menuCommand("Reanudar cámara y medición", "play", true, MenuBarAction::resumeMeasurement));
    }
    items.push_back(menuCommand("Recalibrar…", "scope", model.canRecalibrate(), MenuBarAction::recalibrate));
    if (menuShowsMarkLastDecisionFalse(model)) {
        items.push_back(menuCommand("Marcar último cambio como falso", "xmark.circle", true,
                                MenuBarAction::markLastDecisionFalse));
    }
    items.push_back(menuSeparator());
    items.push_back(menuCommand("Diagnóstico", "waveform.path.ecg", model.canOpenHomeTools(), MenuBarAction::showDiagnostics));
    items.push_back(menuCommand("Ajustes…", "gearshape", model.canOpenHomeTools(), MenuBarAction::showSettings));
    items.push_back(menuCommand("Reconfigurar…", "arrow.triangle.2.circlepath", model.canReconfigure(),
                            MenuBarAction::reconfigure));
    items.push_back(menuCommand("Olvidar en este equipo…", "trash", model.canForgetThisComputer(), MenuBarAction::forgetThisComputer));
    items.push_back(menuSeparator());
    items.push_back(menuCommand("Salir de Veltrin", std::nullopt, true, MenuBarAction::quit, "Ctrl+Q"));
    return items;
}

void MenuBarContent::choose(MenuBarAction action, AppModel& model, MenuBarShellActing& shell) {
    const auto openMainWindow = [&shell] { shell.showWindow(mainWindowIdentifier); };
    switch (action) {
        case MenuBarAction::none:
            return;
        case MenuBarAction::controlThisComputer:
            model.controlThisComputer();
            return;
        case MenuBarAction::controlOtherComputer:
            model.controlOtherComputer();
            return;
        case MenuBarAction::triggerInputPanic:
            model.triggerInputPanic();
            return;
        case MenuBarAction::rearmInputAfterPanic:
            model.rearmInputAfterPanic();
            return;
        case MenuBarAction::openVeltrin:
            model.setHomeRoute(HomeRoute::overview);
            openMainWindow();
            return;
        case MenuBarAction::pauseMeasurement:
            model.pauseMeasurement();
            return;
        case MenuBarAction::resumeMeasurement:
            model.resumeMeasurement();
            return;
        case MenuBarAction::recalibrate:
            model.recalibrate();
            openMainWindow();
            return;
        case MenuBarAction::markLastDecisionFalse:
            model.markLastDecisionFalse();
            return;
        case MenuBarAction::showDiagnostics:
            model.setDiagnosticsRequestID(model.diagnosticsRequestID() + 1);  // unsigned: wraps
            model.setHomeRoute(HomeRoute::diagnostics);
            openMainWindow();
            return;
        case MenuBarAction::showSettings:
            model.setHomeRoute(HomeRoute::settings);
            openMainWindow();
            return;
        case MenuBarAction::reconfigure:
            model.beginReconfiguration();
            openMainWindow();
            return;
        case MenuBarAction::forgetThisComputer:
            // The settings screen shows the confirmation; the menu never forgets by itself.
            model.setHomeRoute(HomeRoute::settings);
            if (!model.isBusy()) model.setForgetConfirmationPresented(true);
            openMainWindow();
            return;
        case MenuBarAction::quit:
            shell.requestTermination();
            return;
    }
}

}  // namespace veltrin
