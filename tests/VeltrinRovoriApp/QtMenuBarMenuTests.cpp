// The menu-bar menu rendered into a QMenu on the tests' private X server.
#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QMenu>

#include <vector>

#include "Support/DesktopApplication.hpp"
#include "Support/HomeIntentRig.hpp"
#include "VeltrinRovoriApp/MenuBarContent.hpp"
#include "VeltrinRovoriApp/QtMenuBarMenu.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {
namespace {

TEST(QtMenuBarMenu, CarriesTheSameRowsAndRefillsInPlace) {
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    // As the program sets it: outside a desktop that names an icon theme, Adwaita's icons.
    QIcon::setFallbackThemeName("Adwaita");
    test_support::HomeIntentRig rig;
    rig.apply(test_support::panickedHost(false));
    const auto items = MenuBarContent::items(*rig.model);

    QMenu menu;
    std::vector<MenuBarAction> chosen;
    const auto choose = [&](MenuBarAction a) { chosen.push_back(a); };
    fillQtMenuBarMenu(menu, items, choose);
    fillQtMenuBarMenu(menu, items, choose);  // rebuilt: the rows are replaced, not added

    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(items.size()));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const auto& item = items[static_cast<std::size_t>(i)];
        SCOPED_TRACE(item.title);
        EXPECT_EQ(actions[i]->isSeparator(), item.kind == MenuBarItemKind::separator);
        if (item.kind == MenuBarItemKind::separator) continue;
        EXPECT_EQ(actions[i]->text().toStdString(), item.title);
        EXPECT_EQ(actions[i]->isEnabled(), item.enabled);
        if (item.shortcut) {
            EXPECT_EQ(actions[i]->shortcut().toString().toStdString(), *item.shortcut);
        }
        // The symbol shows as the same themed icon the views give it.
        if (item.symbol) {
            const std::string_view name = symbolIconName(*item.symbol);
            const QString mapped = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
            EXPECT_FALSE(actions[i]->icon().isNull());
            EXPECT_EQ(actions[i]->icon().name(), QIcon::hasThemeIcon(mapped) ? mapped : QString("image-missing"));
        } else {
            EXPECT_TRUE(actions[i]->icon().isNull());
        }
    }
    EXPECT_EQ(actions[0]->toolTip().toStdString(), "Estado de Veltrin: " + rig.model->menuStatusText());

    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (items[static_cast<std::size_t>(i)].title == "Salir de Veltrin") actions[i]->trigger();
    }
    EXPECT_EQ(chosen, std::vector<MenuBarAction>{MenuBarAction::quit});
}

}  // namespace
}  // namespace veltrin
