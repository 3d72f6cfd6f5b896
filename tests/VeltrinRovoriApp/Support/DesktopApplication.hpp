#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QIcon>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "XvfbServer.hpp"

namespace veltrin::test_support {

// The process's QApplication on the tests' private Xvfb; null when no server runs.
inline QApplication* desktopApplication() {
    auto& server = testing_x11::XvfbServer::shared();
    if (!server.displayName()) return nullptr;
    // A view test of this process already made the offscreen application.
    if (QApplication::instance() != nullptr && QApplication::platformName() != "xcb") return nullptr;
    static QApplication* application = [&] {
        ::setenv("DISPLAY", server.displayName()->c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tests_VeltrinRovoriApp";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        // As the program sets it at its start.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return made;
    }();
    return application;
}

// Runs Qt's events until `done` holds; false when it did not within a generous bound.
inline bool processEventsUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace veltrin::test_support

// Skips (or, where CI installs Xvfb, fails) a test that needs the desktop.
#define VELTRIN_REQUIRE_DESKTOP(application)                                                         \
    do {                                                                                             \
        if ((application) == nullptr) {                                                              \
            if (::veltrin::testing_x11::XvfbServer::required()) FAIL() << "no Xvfb";                 \
            GTEST_SKIP() << ::veltrin::testing_x11::XvfbServer::shared().unavailableReason();        \
        }                                                                                            \
    } while (false)
