#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QApplication>
#include <QScreen>
#include <QPixmap>
#include <QEventLoop>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/AccessibleTree.hpp"
#include "Support/FakeHomeRuntime.hpp"
#include "Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/QtDBusAccessibilitySettings.hpp"
#include "VeltrinRovoriApp/VeltrinGUIApp.hpp"
#include "VeltrinRovoriApp/Views/RootView.hpp"
#include "VeltrinRovoriApp/Views/StartupProblemView.hpp"
#include "tests/VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

using awaitable_test::Gate;

bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A composition whose stop and document opening the test watches and answers.
struct FakeComposition {
    std::shared_ptr<test_support::FakeHomeRuntime> homeRuntime = std::make_shared<test_support::FakeHomeRuntime>();
    std::vector<std::string> events;
    std::vector<std::string> opened;
    Gate<bool> stopEnds;
    bool importSucceeds = true;

    WindowedCompositionFactory factory() {
        return [this](MainExecutor& executor) {
            WindowedComposition composition;
            AppModel::Collaborators collaborators;
            collaborators.mainExecutor = &executor;
            collaborators.homeRuntime = homeRuntime;
            composition.model = AppModel::make(std::move(collaborators));
            composition.start = [this] { events.push_back("start"); };
            composition.stop = [this]() -> asio::awaitable<void> {
                events.push_back("stop");
                co_await stopEnds.wait();
                events.push_back("stopped");
            };
            composition.openPairingDocument = [this](PairingDocumentURL url) -> asio::awaitable<bool> {
                opened.push_back(url.path);
                co_return importSucceeds;
            };
            return composition;
        };
    }
};

class VeltrinGUIAppTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::viewApplication(); }
    // The application over the fake, once its composition is made (start-up loads off Qt's thread).
    std::unique_ptr<VeltrinGUIApp> composedApp(const std::vector<PairingDocumentURL>& documents = {}) {
        auto app = std::make_unique<VeltrinGUIApp>(loadingAtOnce(fake.factory()), documents);
        EXPECT_TRUE(processEventsUntil([&] { return app->isComposed(); }));
        return app;
    }
    FakeComposition fake;
};

TEST_F(VeltrinGUIAppTest, ShowsOneMainWindowAndATrayMenuBuiltFromTheModel) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    EXPECT_EQ(fake.events, std::vector<std::string>{"start"});
    QWidget* window = app.mainWindow();
    EXPECT_EQ(window->objectName(), "veltrin-main");
    EXPECT_EQ(window->windowTitle(), "Veltrin");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(780, 680));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app.trayIcon()->toolTip(), "Veltrin");
    EXPECT_FALSE(app.trayIcon()->icon().isNull());

    // The menu's rows are the model's, refilled each time it opens.
    const auto titles = [&] {
        std::vector<std::string> out;
        for (QAction* action : app.trayMenu()->actions()) {
            if (!action->isSeparator()) out.push_back(action->text().toStdString());
        }
        return out;
    };
    const std::vector<std::string> before = titles();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), "Salir de Veltrin");
    app.trayMenu()->clear();
    emit app.trayMenu()->aboutToShow();
    EXPECT_EQ(titles(), before);

    // Closing the window quits nothing; the menu opens it again.
    window->close();
    processEventsUntil([] { return true; });
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(app.delegate().terminationStarted());
    if (app.backgroundNotice()) app.backgroundNotice()->close();
    for (QAction* action : app.trayMenu()->actions()) {
        if (action->text() == "Abrir Veltrin") action->trigger();
    }
    EXPECT_TRUE(window->isVisible());
}

std::vector<std::string> menuTitles(QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator()) out.push_back(action->text().toStdString());
    }
    return out;
}

QAction* menuAction(QMenu& menu, const std::string& title) {
    for (QAction* action : menu.actions()) {
        if (action->text().toStdString() == title) return action;
    }
    return nullptr;
}

// Desktops without a tray host (GNOME Shell as installed) must still reach every command.
TEST_F(VeltrinGUIAppTest, TheWindowCarriesTheTrayCommandsAndSaysHowToComeBackWithoutATray) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    AppModel& model = *app.model();
    RuntimeSnapshot measuring;
    measuring.lifecycle = RuntimeLifecycle::measuring;
    measuring.role = RuntimeRole::host;
    model.apply(measuring, RuntimeMode::measuring(ActiveConfig{}));

    QToolButton* button = app.windowMenuButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->accessibleName(), "Menú de Veltrin");
    emit app.windowMenu()->aboutToShow();
    emit app.trayMenu()->aboutToShow();
    const std::vector<std::string> titles = menuTitles(*app.windowMenu());
    EXPECT_EQ(titles, menuTitles(*app.trayMenu()));
    for (const char* expected : {"Pausar cámara y medición", "Recalibrar…", "Ajustes…", "Reconfigurar…",
                                 "Olvidar en este equipo…", "Salir de Veltrin"}) {
        EXPECT_NE(std::find(titles.begin(), titles.end(), expected), titles.end()) << expected;
    }
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](const std::string& t) { return t.starts_with("Pánico"); }));
    QAction* settings = menuAction(*app.windowMenu(), "Ajustes…");
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->isEnabled());
    settings->trigger();
    EXPECT_EQ(model.homeRoute(), HomeRoute::settings);

    // The offscreen platform has no tray: closing the window says how to bring it back.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    app.mainWindow()->close();
    ASSERT_TRUE(processEventsUntil([&] { return app.backgroundNotice() && app.backgroundNotice()->isVisible(); }));
    QMessageBox* notice = app.backgroundNotice();
    EXPECT_NE(notice->informativeText().indexOf("menú de aplicaciones"), -1);
    EXPECT_FALSE(app.delegate().terminationStarted());
    for (QAbstractButton* choice : notice->buttons()) {
        if (choice->text() == "Salir de Veltrin") choice->click();
    }
    EXPECT_TRUE(app.delegate().terminationStarted());
    fake.stopEnds.open(true);
}

// The model's announcements (authority changes, errors, calibration guidance, the panic) land in
// the window's status line.
TEST_F(VeltrinGUIAppTest, TheWindowShowsTheModelsLastAnnouncement) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    auto* label = app.mainWindow()->findChild<QLabel*>("veltrin-announcement");
    ASSERT_NE(label, nullptr);
    RuntimeSnapshot failed;
    failed.lifecycle = RuntimeLifecycle::measuring;
    failed.lastError = RuntimeError::calibrationFailed("No se pudo ajustar la calibración con esas muestras.");
    app.model()->apply(failed, RuntimeMode::measuring(ActiveConfig{}));
    EXPECT_EQ(label->text().toStdString(), *app.model()->homeAnnouncement());
    EXPECT_NE(label->text().indexOf("No se pudo ajustar la calibración"), -1);
}

TEST_F(VeltrinGUIAppTest, TheViewsFollowTheDesktopsLiveAccessibilitySettings) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    auto* root = static_cast<RootView*>(app.mainWindow()->findChild<QWidget*>("RootView"));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(dynamic_cast<QtDBusAccessibilitySettings*>(root->accessibility().get()), nullptr);
}

// A desktop that names only the base theme (as a bare window manager does) still shows the
// views' symbols: the program falls back to Adwaita.
TEST_F(VeltrinGUIAppTest, OnADesktopWithoutAnIconThemeTheSymbolsStillDraw) {
    const QString theme = QIcon::themeName();
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    auto made = composedApp();
    EXPECT_EQ(QIcon::fallbackThemeName(), QStringLiteral("Adwaita"));
    // Qt keeps the themes it has read; the program's own start reads them after choosing.
    QIcon::setThemeName(QStringLiteral("hicolor"));
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths());
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("preferences-system")));
    EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("dialog-warning")));
    QIcon::setThemeName(theme);
}

// Snapshots come many times a second while the menu is open: rows that did not change stay the
// same actions (a rebuilt menu loses the row under the pointer); changed rows are refilled.
TEST_F(VeltrinGUIAppTest, AnOpenTrayMenuIsRefilledOnlyWhenItsRowsChange) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    AppModel& model = *app.model();
    RuntimeSnapshot measuring;
    measuring.lifecycle = RuntimeLifecycle::measuring;
    model.apply(measuring, RuntimeMode::measuring(ActiveConfig{}));
    app.trayMenu()->popup(QPoint(0, 0));
    ASSERT_TRUE(processEventsUntil([&] { return app.trayMenu()->isVisible(); }));
    const QList<QAction*> shown = app.trayMenu()->actions();

    // A new decision changes the model but none of the menu's rows.
    RuntimeSnapshot decided = measuring;
    decided.lastDecisionID = "decision-1";
    decided.lastDecisionAtMs = 1000;
    model.apply(decided, RuntimeMode::measuring(ActiveConfig{}));
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    processEventsUntil([&] { return std::chrono::steady_clock::now() > settled; });
    EXPECT_EQ(app.trayMenu()->actions(), shown);

    RuntimeSnapshot paused = measuring;
    paused.lifecycle = RuntimeLifecycle::paused;
    model.apply(paused, RuntimeMode::paused(PauseContext::user));
    EXPECT_TRUE(processEventsUntil([&] { return app.trayMenu()->actions() != shown; }));
    app.trayMenu()->hide();
}

TEST_F(VeltrinGUIAppTest, EveryQuitSourceJoinsOneStopAndTheReplyEndsTheEventLoop) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    QEventLoop loop;
    bool loopEnded = false;
    QTimer::singleShot(0, [&] {
        // The menu's quit row, then Ctrl+Q's and a signal's path, while the first stop runs.
        for (QAction* action : app.trayMenu()->actions()) {
            if (action->text() == "Salir de Veltrin") action->trigger();
        }
        app.requestTermination();
        QTimer::singleShot(20, [&] {
            app.requestTermination();
            EXPECT_EQ(fake.events, (std::vector<std::string>{"start", "stop"}));
            fake.stopEnds.open(false);  // the stop ran into its time-out
        });
    });
    QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
    const int status = loop.exec();
    loopEnded = true;
    EXPECT_TRUE(loopEnded);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fake.events, (std::vector<std::string>{"start", "stop", "stopped"}));
}

// Ctrl+Q in the window quits, with both menus filled (each shows the key in its quit row).
TEST_F(VeltrinGUIAppTest, CtrlQInTheWindowQuits) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    QWidget* window = app.mainWindow();
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == window; }));
    Q_EMIT app.trayMenu()->aboutToShow();
    ASSERT_FALSE(app.trayMenu()->actions().isEmpty());
    // The focus on the menu button, where its rows' keys used to be claimed a second time.
    app.windowMenuButton()->setFocus();
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(processEventsUntil([&] { return app.delegate().terminationStarted(); }));
    fake.stopEnds.open(true);
    processEventsUntil([] { return true; });
}

// "setup" from a second launch begins the configuration again only where Reconfigurar… could.
TEST_F(VeltrinGUIAppTest, AForwardedSetupBeginsOnboardingOnlyWhenTheModelCouldReconfigure) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    AppModel& model = *app.model();
    const auto begun = [&] {
        processEventsUntil([] { return true; });
        return std::count(fake.homeRuntime->calls.begin(), fake.homeRuntime->calls.end(), "beginOnboarding");
    };
    RuntimeSnapshot onboarding;
    onboarding.lifecycle = RuntimeLifecycle::onboarding;
    model.apply(onboarding, RuntimeMode::onboarding(OnboardingDraft::fresh()));
    app.receiveLaunchRequest({}, true, true);
    EXPECT_EQ(begun(), 0) << "the configuration runs already";

    RuntimeSnapshot paused;
    paused.lifecycle = RuntimeLifecycle::paused;
    model.apply(paused, RuntimeMode::paused(PauseContext::user));
    app.receiveLaunchRequest({}, true, false);
    EXPECT_EQ(begun(), 0) << "a plain second launch only shows the window";
    app.receiveLaunchRequest({}, true, true);
    EXPECT_TRUE(processEventsUntil([&] { return begun() == 1; }));
    EXPECT_TRUE(app.mainWindow()->isVisible());
}

// A "setup" launch handed over through the instance's socket reaches the running model whole.
TEST_F(VeltrinGUIAppTest, ASetupLaunchHandedOverThroughTheSocketBeginsOnboarding) {
    auto made = composedApp();
    VeltrinGUIApp& app = *made;
    RuntimeSnapshot paused;
    paused.lifecycle = RuntimeLifecycle::paused;
    app.model()->apply(paused, RuntimeMode::paused(PauseContext::user));
    const auto folder = std::filesystem::temp_directory_path() / ("veltrin-instance-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = SingleInstanceChannel::socketPath(folder.string());
    auto claimed = SingleInstanceChannel::claim(path, SingleInstanceMessage{});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceChannel::Listening>(claimed));
    {
        SingleInstanceListener listener(std::get<SingleInstanceChannel::Listening>(claimed), app.mainExecutor(),
                                        app.launchRequestHandler());
        const auto second =
            SingleInstanceChannel::claim(path, SingleInstanceMessage{.documents = {}, .showWindow = true, .forceOnboarding = true});
        ASSERT_TRUE(std::holds_alternative<SingleInstanceChannel::Forwarded>(second));
        EXPECT_TRUE(processEventsUntil([&] {
            return std::count(fake.homeRuntime->calls.begin(), fake.homeRuntime->calls.end(), "beginOnboarding") == 1;
        }));
    }
    std::filesystem::remove_all(folder);
}

TEST_F(VeltrinGUIAppTest, LaunchDocumentsAndForwardedOnesReachTheModelOnce) {
    auto made = composedApp({PairingDocumentURL::file("/tmp/in/x.vtinvite")});
    VeltrinGUIApp& app = *made;
    ASSERT_TRUE(processEventsUntil([&] { return fake.opened.size() == 1; }));
    app.mainWindow()->hide();
    app.receiveLaunchRequest({PairingDocumentURL::file("/tmp/in/../in/x.vtinvite"),
                              PairingDocumentURL::file("/tmp/y.vtinvite")},
                             true);
    EXPECT_TRUE(app.mainWindow()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return fake.opened.size() == 2; }));
    processEventsUntil([] { return true; });
    EXPECT_EQ(fake.opened, (std::vector<std::string>{"/tmp/in/x.vtinvite", "/tmp/y.vtinvite"}));
}

// The window is up, in its starting state, while start-up's slow part still runs on its own
// thread; a quit then ends the event loop at once, the application is torn down without waiting
// for the load (the face model takes seconds on a busy machine), and the load's result is dropped.
TEST_F(VeltrinGUIAppTest, TheWindowAppearsAndAQuitEndsWhileStartUpStillLoads) {
    std::atomic<bool> release{false};
    std::atomic<bool> loading{false};
    std::atomic<bool> loaded{false};
    auto app = std::make_unique<VeltrinGUIApp>(
        [&](const std::optional<StartupProblem>&) -> WindowedCompositionFactory {
            loading = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            WindowedCompositionFactory made = fake.factory();
            loaded = true;
            return made;
        },
        std::vector<PairingDocumentURL>{});
    EXPECT_TRUE(app->mainWindow()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return loading.load(); }));
    EXPECT_FALSE(app->isComposed());
    EXPECT_EQ(app->model()->snapshot(), std::nullopt);
    RootView* root = app->rootView();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->shown().content.title, "Iniciando Veltrin");

    app->requestTermination();
    EXPECT_TRUE(app->delegate().terminationStarted());
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
    // The reply ends the loop (0); after an earlier test's quit in this process Qt ends it at
    // once (-1). Only the time-out (1) means the quit waited for the load.
    EXPECT_NE(loop.exec(), 1);
    // Still loading: the application is gone before the load ends, and the load's end touches
    // nothing of it.
    EXPECT_TRUE(app->abandonLoading());
    app.reset();
    EXPECT_FALSE(loaded);
    release = true;
    while (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fake.events.empty());
}

// A load that already ended is waited for as before: nothing is left behind.
TEST_F(VeltrinGUIAppTest, AQuitAfterStartUpLoadedLeavesNothingBehind) {
    VeltrinGUIApp app(loadingAtOnce(fake.factory()), std::vector<PairingDocumentURL>{});
    ASSERT_TRUE(processEventsUntil([&] { return app.isComposed(); }));
    EXPECT_FALSE(app.abandonLoading());
}

// A start-up that stops at a problem shows it in place of the wizard; "Reintentar" runs the
// loader again, and "Olvidar este equipo…" (confirmed) runs it after forgetting.
TEST_F(VeltrinGUIAppTest, AStartUpProblemIsShownAndStartsAgainOnRequest) {
    const StartupProblem damaged{StartupProblem::Case::damagedFile, "/home/u/.local/share/Veltrin/config.json",
                                 std::nullopt};
    std::vector<std::optional<StartupProblem>> loads;
    std::mutex loadsMutex;
    auto app = std::make_unique<VeltrinGUIApp>(
        [&](const std::optional<StartupProblem>& forgetting) -> WindowedCompositionFactory {
            std::size_t count;
            {
                std::lock_guard lock(loadsMutex);
                loads.push_back(forgetting);
                count = loads.size();
            }
            if (count < 3) {
                return [damaged](MainExecutor&) {
                    WindowedComposition parts;
                    parts.startupProblem = damaged;
                    return parts;
                };
            }
            return fake.factory();
        },
        std::vector<PairingDocumentURL>{});
    ASSERT_TRUE(processEventsUntil([&] { return app->model()->startupProblem().has_value(); }));
    RootView* root = app->rootView();
    ASSERT_NE(root, nullptr);
    processEventsUntil([&] { return root->shown().content.kind == RootContent::Kind::startupProblem; });
    EXPECT_EQ(root->shown().content.title, "Un archivo de configuración está dañado");
    StartupProblemView* page = root->startupProblemView();
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->message()->text().contains("/home/u/.local/share/Veltrin/config.json"));
    EXPECT_FALSE(page->forgetButton()->isHidden());
    // The keyboard starts on the page, not on the window's menu.
    EXPECT_EQ(app->mainWindow()->focusWidget(), page->retryButton());
    // Whole at the window's default size, also with a larger font; no banner of a start under way.
    for (const qreal scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        for (QLabel* label : {page->title(), page->message()}) {
            QFont font = label->font();
            font.setPointSizeF(font.pointSizeF() * scale);
            label->setFont(font);
        }
        app->mainWindow()->resize(780, 680);
        const auto whole = [&] {
            return std::ranges::all_of(std::array{page->title(), page->message()}, [&](QLabel* label) {
                return label->heightForWidth(label->width()) <= label->height() && label->width() >= page->width() - 80;
            });
        };
        EXPECT_TRUE(processEventsUntil(whole));
        for (QLabel* label : {page->title(), page->message()}) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
        }
    }
    for (QWidget* widget : root->findChildren<QWidget*>("SimulationBanner")) {
        EXPECT_FALSE(widget->isVisible()) << "a banner above the start-up problem";
    }
    // To a screen reader: the title is a heading, and the warning symbol beside it no unnamed image.
    EXPECT_EQ(test_support::accessibleHeadings(page),
              std::vector<std::string>{"Un archivo de configuración está dañado"});
    EXPECT_EQ(test_support::unnamedImages(page), 0);
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_FALSE(label->text().contains("Iniciando")) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(fake.events.empty());

    page->retryButton()->click();
    ASSERT_TRUE(processEventsUntil([&] {
        std::lock_guard lock(loadsMutex);
        return loads.size() == 2 && app->model()->startupProblem().has_value();
    }));
    page->forgetButton()->click();
    ASSERT_NE(page->forgetConfirmation(), nullptr);
    for (QAbstractButton* button : page->forgetConfirmation()->buttons()) {
        if (button->text() == "Olvidar este equipo") button->click();
    }
    ASSERT_TRUE(processEventsUntil([&] { return app->isComposed(); }));
    EXPECT_EQ(loads, (std::vector<std::optional<StartupProblem>>{std::nullopt, std::nullopt, damaged}));
    EXPECT_EQ(fake.events, std::vector<std::string>{"start"});
}

// A module of the program that cannot be loaded (the desktop services', the camera's) stops the
// start at a page that names the file and says to install Veltrin again, with "Salir" as its
// only way on: no spinner stays on "Iniciando Veltrin", and starting again, which would find
// the same installation, is not offered. The page says itself once.
TEST_F(VeltrinGUIAppTest, AModuleThatCannotBeLoadedNamesTheMissingPartAndOffersToQuit) {
    const std::filesystem::path module = "/usr/lib/x86_64-linux-gnu/veltrin/libVeltrinRovoriServices.so";
    auto app = std::make_unique<VeltrinGUIApp>(
        loadingAtOnce([module](MainExecutor&) {
            WindowedComposition parts;
            parts.startupProblem = StartupProblem{StartupProblem::Case::missingPart, module, std::nullopt};
            return parts;
        }),
        std::vector<PairingDocumentURL>{});
    RootView* root = app->rootView();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return root->shown().content.kind == RootContent::Kind::startupProblem; }));
    StartupProblemView* page = root->startupProblemView();
    ASSERT_TRUE(processEventsUntil([&] { return page->isVisible(); }));
    const std::string said = "Falta una parte de Veltrin: no se pudo cargar «" + module.string() +
                             "». Vuelve a instalar Veltrin.";
    EXPECT_EQ(page->message()->text().toStdString(), said);
    EXPECT_FALSE(page->title()->text().isEmpty());
    for (QLabel* label : app->mainWindow()->findChildren<QLabel*>()) {
        if (label->isVisible()) EXPECT_FALSE(label->text().contains("Iniciando")) << label->text().toStdString();
    }
    EXPECT_TRUE(page->retryButton()->isHidden());
    EXPECT_TRUE(page->forgetButton()->isHidden());
    ASSERT_TRUE(page->quitButton()->isVisible());
    EXPECT_EQ(page->quitButton()->text(), "Salir");
    EXPECT_EQ(app->mainWindow()->focusWidget(), page->quitButton());
    EXPECT_EQ(app->model()->homeAnnouncement(), said);
    EXPECT_FALSE(app->isComposed());

    page->quitButton()->click();
    EXPECT_TRUE(app->delegate().terminationStarted());
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
    EXPECT_NE(loop.exec(), 1);
}

// The window on a small screen with large text, under a window manager that frames it: this
// binary runs again with 1.5 times the fonts (which scales the whole window) on a private
// 1440 × 900 Xvfb where openbox adds a title bar (see OnASmallScreenWithLargeTextTheWholeWindowFits).
TEST(VeltrinGUIAppOnASmallScreen, Window) {
    if (std::getenv("VELTRIN_SMALL_SCREEN_TEST") == nullptr) {
        GTEST_SKIP() << "run by OnASmallScreenWithLargeTextTheWholeWindowFits";
    }
    static int argc = 1;
    static char name[] = "tests_VeltrinRovoriApp";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    const OnboardingDraft draft = OnboardingDraft::fresh();
    auto app = std::make_unique<VeltrinGUIApp>(
        loadingAtOnce([draft](MainExecutor& executor) {
            AppModel::Collaborators collaborators;
            collaborators.mainExecutor = &executor;
            WindowedComposition parts;
            parts.model = AppModel::make(std::move(collaborators));
            RuntimeSnapshot snapshot;
            snapshot.lifecycle = RuntimeLifecycle::onboarding;
            snapshot.onboardingDraft = draft;
            parts.model->apply(snapshot, RuntimeMode::onboarding(draft));
            return parts;
        }),
        std::vector<PairingDocumentURL>{});
    ASSERT_TRUE(processEventsUntil([&] { return app->isComposed(); }));
    QWidget* window = app->mainWindow();
    ASSERT_GT(window->devicePixelRatioF(), 1.4) << "the fonts' scale did not reach the window";
    // Framed: the window manager's title bar stands above the client.
    ASSERT_TRUE(processEventsUntil([&] { return window->frameGeometry().top() < window->geometry().top(); }))
        << "no window manager framed the window";
    const QRect free = window->screen()->availableGeometry();
    const auto describe = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "×" +
               std::to_string(r.height());
    };
    EXPECT_TRUE(processEventsUntil([&] { return free.contains(window->frameGeometry()); }))
        << "frame " << describe(window->frameGeometry()) << ", free area " << describe(free);
    // The wizard's footer is on the screen, inside the window.
    const QRect client = window->geometry();
    for (const QString& text : {QStringLiteral("Atrás"), QStringLiteral("Cancelar configuración")}) {
        QAbstractButton* found = nullptr;
        processEventsUntil([&] {
            for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
                if (button->isVisible() && button->text() == text) found = button;
            }
            return found != nullptr;
        });
        std::string buttons;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            buttons += "[" + button->text().toStdString() + (button->isVisible() ? "" : " hidden") + "] ";
        }
        ASSERT_NE(found, nullptr) << text.toStdString() << " among " << buttons;
        const QRect shown(found->mapToGlobal(QPoint(0, 0)), found->size());
        EXPECT_TRUE(client.contains(shown) && free.contains(shown))
            << text.toStdString() << " at " << describe(shown) << ", window " << describe(client);
    }
    if (const char* shot = std::getenv("VELTRIN_SMALL_SCREEN_SHOT")) {
        processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
        window->screen()->grabWindow(0).save(QString::fromUtf8(shot));
    }
}

// Large text on a small screen: the window's frame, title bar and all, lies within the screen's
// free area when it first shows, and so do the wizard's footer buttons.
TEST(VeltrinGUIAppOnASmallScreen, OnASmallScreenWithLargeTextTheWholeWindowFits) {
    if (std::getenv("VELTRIN_SMALL_SCREEN_TEST") != nullptr) GTEST_SKIP();
    testing_x11::XvfbServer server("1440x900x24");
    VELTRIN_REQUIRE_XVFB_SERVER(server);
    if (std::system("command -v openbox >/dev/null 2>&1") != 0) {
        if (testing_x11::XvfbServer::required()) FAIL() << "openbox is missing (scripts/setup)";
        GTEST_SKIP() << "openbox is missing";
    }
    const std::string display = *server.displayName();
    std::string pattern = "/tmp/veltrin-small-screen-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    std::filesystem::create_directory(folder / "runtime");
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    // The window manager, with a home of its own; it makes the file once it manages the screen.
    const std::filesystem::path ready = folder / "managed";
    const pid_t manager = ::fork();
    if (manager == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("HOME", folder.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        const std::string startup = "touch '" + ready.string() + "'";
        ::execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(manager, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool wasManaged = std::filesystem::exists(ready);
    std::string output;
    if (wasManaged) {
        const char* shot = std::getenv("VELTRIN_SMALL_SCREEN_SHOT");
        const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS "
                                    "VELTRIN_SMALL_SCREEN_TEST=1 QT_QPA_PLATFORM=xcb QT_FONT_DPI=144 DISPLAY=" +
                                    display + " XDG_RUNTIME_DIR=" + (folder / "runtime").string() + " HOME=" +
                                    folder.string() + (shot ? std::string(" VELTRIN_SMALL_SCREEN_SHOT=") + shot : "") +
                                    " '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                                    "' --gtest_filter=VeltrinGUIAppOnASmallScreen.Window 2>&1";
        FILE* child = ::popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        char line[4096];
        while (std::fgets(line, sizeof line, child)) output += line;
        const int status = ::pclose(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
    ::kill(manager, SIGTERM);
    ::waitpid(manager, nullptr, 0);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(wasManaged) << "openbox did not manage the screen";
}

}  // namespace
}  // namespace veltrin
