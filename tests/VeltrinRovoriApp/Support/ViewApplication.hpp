#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace veltrin::test_support {

// The process's QApplication for view tests: Qt's offscreen platform with a private 0700
// runtime folder of its own; the one already made when another test made it first.
inline QApplication* viewApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    static QApplication* application = [] {
        static std::string runtimeFolder = [] {
            std::string pattern = "/tmp/veltrin-view-tests-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) std::abort();
            ::chmod(pattern.c_str(), 0700);
            return pattern;
        }();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
        static int argc = 1;
        static char name[] = "tests_VeltrinRovoriApp";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

// Runs the events already posted, once.
inline void processPostedEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace veltrin::test_support
