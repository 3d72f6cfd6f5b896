#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QIcon>
#include <QString>
#include <QStringList>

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
        auto* made = new QApplication(argc, argv);
        // The offscreen platform names no icon folders; a desktop's platform names the XDG ones.
        QStringList iconFolders{QStringLiteral(":/icons")};
        const char* dataFolders = std::getenv("XDG_DATA_DIRS");
        const QString folders = dataFolders != nullptr && *dataFolders != '\0' ? QString::fromLocal8Bit(dataFolders)
                                                                                : QStringLiteral("/usr/local/share:/usr/share");
        for (const QString& folder : folders.split(u':', Qt::SkipEmptyParts)) iconFolders << folder + QStringLiteral("/icons");
        QIcon::setThemeSearchPaths(iconFolders);
        // As the program sets it at its start.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return made;
    }();
    return application;
}

// Runs the events already posted, once.
inline void processPostedEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace veltrin::test_support
