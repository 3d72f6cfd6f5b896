#include "VeltrinRovoriApp/QtMenuBarMenu.hpp"

#include <QAction>
#include <QFont>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QString>
#include <QVariant>

#include "VeltrinRovoriApp/Views/Shared/DeferredSymbolIconEngine.hpp"

namespace veltrin {

void fillQtMenuBarMenu(QMenu& menu, const std::vector<MenuBarItem>& items,
                       const std::function<void(MenuBarAction)>& onChoose) {
    menu.clear();
    for (const auto& item : items) {
        if (item.kind == MenuBarItemKind::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        if (item.kind == MenuBarItemKind::status) {
            QFont font = action->font();
            font.setBold(true);
            action->setFont(font);
        }
        if (item.accessibilityLabel) {
            const auto label = QString::fromStdString(*item.accessibilityLabel);
            action->setToolTip(label);
            action->setStatusTip(label);
        }
        if (item.symbol) {
            action->setProperty("veltrinSymbol", QString::fromStdString(*item.symbol));
            // Looked up in the icon theme when the menu is first drawn, not when it is filled.
            action->setIcon(DeferredSymbolIconEngine::icon(*item.symbol));
        }
        if (item.shortcut) {
            // Shown in the row and taken while this menu is open; elsewhere the window's own
            // shortcut acts, so no two claim the same key.
            action->setShortcut(QKeySequence(QString::fromStdString(*item.shortcut)));
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (item.kind == MenuBarItemKind::command) {
            const MenuBarAction chosen = item.action;
            QObject::connect(action, &QAction::triggered, &menu, [onChoose, chosen] { onChoose(chosen); });
        }
    }
}

}  // namespace veltrin
