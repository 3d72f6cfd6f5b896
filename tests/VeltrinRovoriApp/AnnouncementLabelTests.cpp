// Announcements on the tests' private X server, whose xcb platform has the accessibility bridge
// a screen reader listens to (the offscreen one has none).
#include "VeltrinRovoriApp/AnnouncementLabel.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

#include "Support/AccessibilityBusListener.hpp"
#include "Support/DesktopApplication.hpp"
#include "VeltrinRovoriApp/AppModelServices.hpp"

namespace veltrin {
namespace {

TEST(AnnouncementLabel, AnAnnouncementShowsAnAlertWithItsText) {
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    SystemAccessibilityAnnouncer announcer;
    announcer.announce("Control pausado.");  // before the window: kept for its status line
    QWidget window;
    QLabel* label = AnnouncementLabel::make(&window);
    window.show();
    EXPECT_EQ(label->text(), "Control pausado.");

    announcer.announce("Punto 3 de 11: mira la esquina superior izquierda.");
    EXPECT_EQ(label->text(), "Punto 3 de 11: mira la esquina superior izquierda.");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->isVisible());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Punto 3 de 11: mira la esquina superior izquierda.");

    // Withdrawn, the line empties quietly and a later window does not bring it back.
    announcer.withdraw();
    EXPECT_EQ(label->text(), "");
    EXPECT_EQ(accessible->text(QAccessible::Name), "");
    EXPECT_FALSE(label->isVisible()) << "an empty alert";
    EXPECT_EQ(AnnouncementLabel::lastText(), "");
}

const std::vector<std::string> spoken = {"Punto 3 de 11: mira la esquina superior izquierda.",
                                         "Calibración completada."};

// The program the listener runs: this test binary, announcing once the listener hears it.
TEST(AnnouncementOnTheAccessibilityBus, Speaker) {
    const auto cue = test_support::SpeakerCue::fromEnvironment();
    if (!cue) GTEST_SKIP() << "run by EachAnnouncementIsSpokenOnceAsAnAlert";
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(AnnouncementLabel::make(&window));
    window.show();
    ASSERT_TRUE(cue->awaitListener());
    SystemAccessibilityAnnouncer announcer;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        ASSERT_TRUE(cue->awaitHeard(i));
        announcer.announce(spoken[i]);
    }
    ASSERT_TRUE(cue->awaitDone());
}

TEST(AnnouncementOnTheAccessibilityBus, EachAnnouncementIsSpokenOnceAsAnAlert) {
    if (const auto unavailable = test_support::accessibilityBusUnavailable()) {
        if (testing_x11::XvfbServer::required()) FAIL() << *unavailable;
        GTEST_SKIP() << *unavailable;
    }
    const test_support::HeardAlerts heard =
        test_support::listenToSpeaker(spoken.size(), "AnnouncementOnTheAccessibilityBus.Speaker");
    EXPECT_EQ(heard.exit, "0") << heard.transcript;
    // Each announcement once, in order, as an alert that appears: what a screen reader speaks.
    EXPECT_EQ(heard.alerts, spoken) << heard.transcript;
}

}  // namespace
}  // namespace veltrin
