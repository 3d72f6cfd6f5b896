#pragma once

#include <cstddef>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "VeltrinRovoriApp/AppLifecycleDelegate.hpp"
#include "VeltrinRovoriApp/MenuBarContent.hpp"
#include "VeltrinRovoriApp/PairingDocumentURL.hpp"
#include "VeltrinRovoriApp/QtMainExecutor.hpp"

class QIcon;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;
class QToolButton;
class QWidget;

namespace veltrin {

class AppModel;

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
};

// Builds the composition over the application's main executor.
using WindowedCompositionFactory = std::function<WindowedComposition(MainExecutor& mainExecutor)>;

// The windowed application on a running QApplication: the main executor on Qt's loop, the
// lifecycle delegate, the composition, one main window ("Veltrin", "veltrin-main",
// 780 × 680) showing the root view under a header whose "Menú" button (F10) offers the menu-bar
// menu, and a tray icon "Veltrin" with the same menu, both rebuilt from the model each time they
// open. Closing the window never quits; without a tray shown, closing it says how to come back and
// offers to quit. Every quit (the menus', Ctrl+Q, a signal, the session manager) goes through the
// delegate's one deferred quit, whose reply ends Qt's event loop.
class VeltrinGUIApp final : public MenuBarShellActing {
public:
    static constexpr std::string_view title = "Veltrin";
    static constexpr int defaultWidth = 780;
    static constexpr int defaultHeight = 680;

    // In order: the delegate, the composition, `install`, the composition's start, the
    // window and the tray icon. `documents` are those the launch named, delivered first.
    VeltrinGUIApp(const WindowedCompositionFactory& makeComposition, const std::vector<PairingDocumentURL>& documents);
    ~VeltrinGUIApp() override;
    VeltrinGUIApp(const VeltrinGUIApp&) = delete;
    VeltrinGUIApp& operator=(const VeltrinGUIApp&) = delete;

    // Shows, raises and activates the main window (the only window there is).
    void showWindow(std::string_view identifier) override;
    void requestTermination() override;

    // A request a later launch handed over: its documents, its show-window request, then its
    // "setup", which begins onboarding when the model could reconfigure (measuring or paused,
    // nothing under way) and is otherwise left: onboarding already runs, or work must end first.
    void receiveLaunchRequest(const std::vector<PairingDocumentURL>& documents, bool showWindow,
                              bool forceOnboarding = false);

    MainExecutor& mainExecutor() { return executor_; }
    AppLifecycleDelegate& delegate() { return *delegate_; }
    const std::shared_ptr<AppModel>& model() const { return composition_.model; }
    QWidget* mainWindow() const { return window_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* trayMenu() const { return trayMenu_.get(); }
    QToolButton* windowMenuButton() const { return windowMenuButton_; }
    QMenu* windowMenu() const { return windowMenu_; }
    // The notice shown when the window closed with no tray to bring it back; null otherwise.
    QMessageBox* backgroundNotice() const { return backgroundNotice_; }

    // The tray's icon: a scope drawn for every size it is asked for.
    static QIcon scopeIcon();

private:
    // Fills the tray menu from the model; with `onlyWhenChanged` (the menu is open) rows the
    // same as those shown are left in place, so a snapshot never takes the row under the pointer.
    void refillTrayMenu(bool onlyWhenChanged = false);
    void scheduleTrayMenuRefill();
    void refillWindowMenu();
    bool trayIsShown() const;
    void showBackgroundNotice();

    QtMainExecutor executor_;
    std::shared_ptr<AppLifecycleDelegate> delegate_;
    WindowedComposition composition_;
    QWidget* window_ = nullptr;
    std::unique_ptr<QMenu> trayMenu_;
    QSystemTrayIcon* tray_ = nullptr;
    QToolButton* windowMenuButton_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QMessageBox* backgroundNotice_ = nullptr;  // cleared when the notice is deleted
    std::size_t modelObserver_ = 0;
    bool trayRefillPending_ = false;
    std::vector<MenuBarItem> trayMenuItems_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veltrin
