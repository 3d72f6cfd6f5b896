// Announcements on the tests' private X server, whose xcb platform has the accessibility bridge
// a screen reader listens to (the offscreen one has none).
#include "VeltrinRovoriApp/AnnouncementLabel.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include <utility>
#include <vector>

#include "Support/DesktopApplication.hpp"
#include "VeltrinRovoriApp/AppModelServices.hpp"

namespace veltrin {
namespace {

std::vector<std::pair<QObject*, QAccessible::Event>>& recorded() {
    static std::vector<std::pair<QObject*, QAccessible::Event>> events;
    return events;
}

TEST(AnnouncementLabel, AnAnnouncementReachesAStatusLineAScreenReaderReads) {
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    SystemAccessibilityAnnouncer announcer;
    announcer.announce("Control pausado.");  // before the window: kept for its status line
    QWidget window;
    // The recorder stands where Qt's bridge to the screen reader is (inactive without one).
    QLabel* label = AnnouncementLabel::make(&window, [](QAccessibleEvent* event) {
        recorded().emplace_back(event->object(), event->type());
        AnnouncementLabel::defaultPoster()(event);
    });
    window.show();
    EXPECT_EQ(label->text(), "Control pausado.");

    recorded().clear();
    announcer.announce("Punto 3 de 11: mira la esquina superior izquierda.");
    EXPECT_EQ(label->text(), "Punto 3 de 11: mira la esquina superior izquierda.");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StatusBar);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Punto 3 de 11: mira la esquina superior izquierda.");
    const auto posted = [&](QAccessible::Event type) {
        for (const auto& [object, recordedType] : recorded()) {
            if (object == label && recordedType == type) return true;
        }
        return false;
    };
    EXPECT_TRUE(posted(QAccessible::NameChanged));
    EXPECT_TRUE(posted(QAccessible::Alert));

    // Withdrawn, the line empties quietly and a later window does not bring it back.
    recorded().clear();
    announcer.withdraw();
    EXPECT_EQ(label->text(), "");
    EXPECT_EQ(accessible->text(QAccessible::Name), "");
    EXPECT_TRUE(posted(QAccessible::NameChanged));
    EXPECT_FALSE(posted(QAccessible::Alert));
    EXPECT_EQ(AnnouncementLabel::lastText(), "");
}

}  // namespace
}  // namespace veltrin
