#pragma once

#include <cstddef>

#include <QSize>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "VeltrinRovoriApp/AppLifecycleDelegate.hpp"
#include "VeltrinRovoriApp/MenuBarContent.hpp"
#include "VeltrinRovoriApp/PairingDocumentURL.hpp"
#include "VeltrinRovoriApp/QtMainExecutor.hpp"
#include "VeltrinRovoriApp/SingleInstanceChannel.hpp"
#include "VeltrinRovoriApp/StartupProblem.hpp"

class QIcon;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;
class QToolButton;
class QWidget;

namespace veltrin {

class AppModel;
class RootView;

// What the windowed application shows, starts and stops, made once by the composition
// factory on the main executor. The operations hold the composition weakly; `owner` keeps it.
struct WindowedComposition {
    std::shared_ptr<AppModel> model;
    // Checks the calibrations against the displays and starts the runtime in a task.
    std::function<void()> start;
    // The runtime's orderly stop (bounded by its 2000 ms time-out).
    AppLifecycleDelegate::StopAction stop;
    // The model's document opening; none while the application cannot import documents.
    AppLifecycleDelegate::OpenPairingDocument openPairingDocument;
    std::shared_ptr<void> owner;
    // Instead of all the above: why this computer must not start (the window shows it).
    std::optional<StartupProblem> startupProblem;
};

// Builds the composition over the application's main executor.
using WindowedCompositionFactory = std::function<WindowedComposition(MainExecutor& mainExecutor)>;
// Does start-up's slow part (the stores, the keyring, the face model) on a thread of its own,
// after forgetting this computer's pairing when given the problem whose way out that is, and
// gives the factory that finishes the composition on the main executor.
using WindowedCompositionLoader =
    std::function<WindowedCompositionFactory(const std::optional<StartupProblem>& forgetting)>;
// A loader with nothing slow to do.
WindowedCompositionLoader loadingAtOnce(WindowedCompositionFactory factory);

// The windowed application on a running QApplication: the main executor on Qt's loop, the
// lifecycle delegate, one main window ("Veltrin", "veltrin-main", 780 × 680) showing the root
// view under a header whose "Menú" button (F10) offers the menu-bar menu, and a tray icon
// "Veltrin" with the same menu, both rebuilt from the model each time they open. The window
// appears at once, over a model without a snapshot ("Iniciando Veltrin"), while the loader runs
// on its own thread; its factory then builds the composition on the main executor and the window
// shows the composition's model (or the start-up problem, with a retry that runs the loader
// again). Closing the window never quits; without a tray shown, closing it says how to come back
// and offers to quit. Every quit (the menus', Ctrl+Q, a signal, the session manager) goes through
// the delegate's one deferred quit, whose reply ends Qt's event loop, also while the loader runs.
class VeltrinGUIApp final : public MenuBarShellActing {
public:
    static constexpr std::string_view title = "Veltrin";
    static constexpr int defaultWidth = 780;
    static constexpr int defaultHeight = 680;

    // In order: the delegate, the window and the tray icon, then the loader's thread.
    // `documents` are those the launch named, delivered once the composition is made.
    VeltrinGUIApp(WindowedCompositionLoader loader, const std::vector<PairingDocumentURL>& documents);
    // Waits for a loader still running (its Secret Service calls are bounded in time).
    ~VeltrinGUIApp() override;
    VeltrinGUIApp(const VeltrinGUIApp&) = delete;
    VeltrinGUIApp& operator=(const VeltrinGUIApp&) = delete;

    // Shows, raises and activates the main window (the only window there is).
    void showWindow(std::string_view identifier) override;
    void requestTermination() override;

    // A request a later launch handed over: its documents, its show-window request, then its
    // "setup", which begins onboarding when the model could reconfigure (measuring or paused,
    // nothing under way) and is otherwise left: onboarding already runs, or work must end first.
    // What this running instance does with a later launch's request, for its listener; nothing
    // once the application is gone.
    SingleInstanceListener::RequestHandler launchRequestHandler();
    void receiveLaunchRequest(const std::vector<PairingDocumentURL>& documents, bool showWindow,
                              bool forceOnboarding = false);

    MainExecutor& mainExecutor() { return executor_; }
    AppLifecycleDelegate& delegate() { return *delegate_; }
    // The model shown: the composition's once made, before that the starting one.
    const std::shared_ptr<AppModel>& model() const { return shownModel_; }
    // Whether the composition is made and started.
    bool isComposed() const { return static_cast<bool>(composition_.model); }
    QWidget* mainWindow() const { return window_; }
    // The window's content over the model shown.
    RootView* rootView() const { return rootView_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* trayMenu() const { return trayMenu_.get(); }
    QToolButton* windowMenuButton() const { return windowMenuButton_; }
    QMenu* windowMenu() const { return windowMenu_; }
    // The notice shown when the window closed with no tray to bring it back; null otherwise.
    QMessageBox* backgroundNotice() const { return backgroundNotice_; }

    // The tray's icon: a scope drawn for every size it is asked for.
    static QIcon scopeIcon();

    // Stops waiting for start-up's slow part (the face model can take seconds on a busy
    // machine): true when it still runs, and is then left to end with the process, its result
    // dropped; the destructor no longer waits for it. A program that quits while it loads ends
    // the process itself once this object is gone, before the libraries it runs in are torn down.
    bool abandonLoading();

private:
    // Runs the loader on its thread; its factory comes back to `compose` on the main executor.
    void load(std::optional<StartupProblem> forgetting);
    void compose(const WindowedCompositionFactory& make);
    void show(std::shared_ptr<AppModel> model);
    // Lowers the root view's minimum where the screen's free area, less the window's frame and
    // header, is smaller (large text on a small screen).
    void boundRootViewToRoom();

    // Fills the tray menu from the model; with `onlyWhenChanged` (the menu is open) rows the
    // same as those shown are left in place, so a snapshot never takes the row under the pointer.
    void refillTrayMenu(bool onlyWhenChanged = false);
    void scheduleTrayMenuRefill();
    void refillWindowMenu();
    bool trayIsShown() const;
    void showBackgroundNotice();

    QtMainExecutor executor_;
    std::shared_ptr<AppLifecycleDelegate> delegate_;
    WindowedCompositionLoader load_;
    WindowedComposition composition_;
    std::shared_ptr<AppModel> startingModel_;
    std::shared_ptr<AppModel> shownModel_;
    QWidget* window_ = nullptr;
    RootView* rootView_ = nullptr;
    std::unique_ptr<QMenu> trayMenu_;
    QSystemTrayIcon* tray_ = nullptr;
    QToolButton* windowMenuButton_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QMessageBox* backgroundNotice_ = nullptr;  // cleared when the notice is deleted
    // The largest client the screen's free area holds with the window's frame; none until known.
    std::optional<QSize> clientRoom_;
    std::size_t modelObserver_ = 0;
    bool trayRefillPending_ = false;
    std::vector<MenuBarItem> trayMenuItems_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // What the loader thread and this object agree on when the load ends: whether anyone still
    // takes its result.
    struct LoadHandoff {
        std::mutex lock;
        bool finished = false;
        bool abandoned = false;
    };
    std::shared_ptr<LoadHandoff> loadHandoff_;
    std::thread loader_;
};

}  // namespace veltrin
