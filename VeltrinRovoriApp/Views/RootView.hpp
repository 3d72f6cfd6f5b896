#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/SimulationBanner.hpp"

class QDialog;
class QLabel;
class QStackedWidget;

namespace veltrin {

class OnboardingView;
class ForgetThisComputerConfirmation;
class HomeView;
class SettingsView;
class StartupProblemView;

// What the window's main area shows, decided from the model alone.
struct RootContent {
    enum class Kind : std::uint8_t { launchState, onboarding, home, settings, startupProblem };

    Kind kind = Kind::launchState;
    // The launch state's (or the start-up problem's) title and message.
    std::string title;
    std::string message;
    // What the home view is handed to open its diagnostics; only on the diagnostics route.
    std::optional<std::uint64_t> diagnosticsRequestID;

    // Only whether the model holds a draft counts, never the snapshot's own draft.
    static RootContent decide(const std::optional<RuntimeSnapshot>& snapshot, bool hasDraft, HomeRoute route,
                              std::uint64_t diagnosticsRequestID);
    bool operator==(const RootContent&) const = default;
};

// Everything the root view shows for one reading of the model.
struct RootViewPresentation {
    SimulationBanner banner;
    RootContent content;
    bool isForgetConfirmationPresented = false;

    static RootViewPresentation of(const AppModel& model);
};

// The whole content of the main window: the banner above the launch state, the wizard, the
// home screen or the settings page, and the forget-this-computer sheet. A model notification
// only queues one refresh; the refresh updates the widgets in place.
class RootView : public QWidget {
public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 560;

    // Without accessibility settings the wizard allows motion and assumes no screen reader.
    explicit RootView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    RootView(std::shared_ptr<AppModel> model, std::shared_ptr<AccessibilitySettings> accessibility,
             QWidget* parent = nullptr);
    ~RootView() override;

    const RootViewPresentation& shown() const { return shown_; }
    std::size_t refreshCount() const { return refreshCount_; }
    // The pages and the sheet, made on first use (by the refresh that shows them, or here).
    QDialog* forgetSheet();
    SettingsView* settings();
    OnboardingView* onboardingView();
    HomeView* homeView();
    StartupProblemView* startupProblemView();
    // The settings every screen reads (the given ones, or motion on and no screen reader).
    const std::shared_ptr<AccessibilitySettings>& accessibility() const { return accessibility_; }

private:
    void scheduleRefresh();
    void refresh();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<AccessibilitySettings> accessibility_;
    std::size_t observerID_ = 0;
    bool refreshPending_ = false;
    std::size_t refreshCount_ = 0;
    RootViewPresentation shown_;

    SimulationBannerWidget banner_;
    QStackedWidget* content_;
    QWidget* launchState_;
    QLabel* launchTitle_;
    QLabel* launchMessage_;
    OnboardingView* onboarding_ = nullptr;
    HomeView* home_ = nullptr;
    SettingsView* settings_ = nullptr;
    StartupProblemView* startupProblem_ = nullptr;
    ForgetThisComputerConfirmation* forgetSheet_ = nullptr;
};

}  // namespace veltrin
