#pragma once

#include <functional>
#include <vector>

#include "VeltrinRovoriApp/MenuBarContent.hpp"

class QMenu;

namespace veltrin {

// Replaces what `menu` holds with `items`: the status line as a disabled bold entry whose
// tooltip and status tip carry its accessible text, separators, and one action per command
// with its enabled state, key sequence and its symbol's themed icon, through the views' mapping
// (the symbol name stays in the "veltrinSymbol" property). Choosing a command calls `onChoose`.
// The tray icon's owner calls it on `aboutToShow` and on model changes while the menu is open.
void fillQtMenuBarMenu(QMenu& menu, const std::vector<MenuBarItem>& items,
                       const std::function<void(MenuBarAction)>& onChoose);

}  // namespace veltrin
