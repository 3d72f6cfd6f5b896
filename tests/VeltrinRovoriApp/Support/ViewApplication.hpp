#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>

#include <sys/stat.h>

namespace veltrin::test_support {

// A QApplication on Qt's offscreen platform with a private 0700 runtime folder of its own,
// removed when the process exits; the one already made when another test made it first.
// Benchmarks name themselves; tests take the default name.
inline QApplication* viewApplication(const char* programName = "tests_VeltrinRovoriApp") {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    static QApplication* application = [programName] {
        static std::string runtimeFolder = [] {
            std::string pattern = "/tmp/veltrin-view-tests-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) std::abort();
            ::chmod(pattern.c_str(), 0700);
            return pattern;
        }();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(runtimeFolder, ignored);
        });
        // Offscreen unless a run asks for a real display (the screenshots, under Xvfb).
        const char* platform = std::getenv("VELTRIN_VIEW_TEST_PLATFORM");
        ::setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
        static int argc = 1;
        static std::string name = programName;
        static char* argv[] = {name.data(), nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

// Runs the events already posted, once.
inline void processPostedEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace veltrin::test_support
