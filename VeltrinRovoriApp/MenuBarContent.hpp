#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

class AppModel;

// What choosing a menu-bar item does.
enum class MenuBarAction : std::uint8_t {
    none,
    controlThisComputer,
    controlOtherComputer,
    triggerInputPanic,
    rearmInputAfterPanic,
    openVeltrin,
    pauseMeasurement,
    resumeMeasurement,
    recalibrate,
    markLastDecisionFalse,
    showDiagnostics,
    showSettings,
    reconfigure,
    forgetThisComputer,
    quit,
};

enum class MenuBarItemKind : std::uint8_t { status, separator, command };

// One row of the menu. Rows that are not shown are absent from the list.
struct MenuBarItem {
    MenuBarItemKind kind = MenuBarItemKind::command;
    std::string title;
    std::optional<std::string> symbol;  // the icon's symbol name; the view maps it to a theme icon
    bool enabled = true;
    MenuBarAction action = MenuBarAction::none;
    std::optional<std::string> shortcut;  // as Qt's key sequence text, "Ctrl+O"
    // The status line's text for assistive technology.
    std::optional<std::string> accessibilityLabel;
    bool operator==(const MenuBarItem&) const = default;
};

// What the menu asks of the application around it.
class MenuBarShellActing {
public:
    virtual ~MenuBarShellActing() = default;
    // Bring the application forward and open (or raise) the window with `identifier`;
    // returns at once.
    virtual void showWindow(std::string_view identifier) = 0;
    // Ask the application to quit; its own deferred termination applies.
    virtual void requestTermination() = 0;
};

// The menu-bar menu: a pure description of the model's state, built anew each time the menu
// is shown, and the handling of a chosen item. It holds no state of its own.
struct MenuBarContent {
    static constexpr std::string_view mainWindowIdentifier = "veltrin-main";

    static std::vector<MenuBarItem> items(const AppModel& model);
    // Runs the item's intent or navigation; never waits for an intent.
    static void choose(MenuBarAction action, AppModel& model, MenuBarShellActing& shell);
};

}  // namespace veltrin
