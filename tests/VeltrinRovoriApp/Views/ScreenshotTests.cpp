// Pictures of every screen a person meets, for a person to look at: each wizard step, home,
// settings and the tray menu. Written only when VELTRIN_SCREENSHOTS names a folder
// (scripts/screenshots sets it and runs this under Xvfb); otherwise skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../Support/AppModelTestAccess.hpp"
#include "../Support/HomeIntentRig.hpp"
#include "../Support/OnboardingViewRig.hpp"
#include "VeltrinRovoriApp/MenuBarContent.hpp"
#include "VeltrinRovoriApp/QtMenuBarMenu.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/OnboardingStepViews.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/OnboardingView.hpp"
#include "VeltrinRovoriApp/Views/RootView.hpp"
#include "VeltrinRovoriApp/Views/StartupProblemView.hpp"

namespace veltrin {
namespace {

std::filesystem::path screenshotFolder() {
    const char* folder = std::getenv("VELTRIN_SCREENSHOTS");
    return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = screenshotFolder();
        if (folder_.empty()) GTEST_SKIP() << "VELTRIN_SCREENSHOTS names no folder";
        std::filesystem::create_directories(folder_);
        test_support::viewApplication();
        // As the program does outside a desktop that names a theme.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }
    void save(QWidget& widget, const std::string& name) {
        for (int i = 0; i < 20; ++i) test_support::processPostedEvents();
        const QString path = QString::fromStdString((folder_ / (name + ".png")).string());
        ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
    }

    // The root view in a window of the program's default size, shown.
    static void showRootView(QWidget& window, const std::shared_ptr<AppModel>& model) {
        window.resize(780, 680);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new RootView(model, &window));
        window.show();
    }

    std::filesystem::path folder_;
};

// The wizard as the window shows it, at one step.
struct WizardShot : test_support::OnboardingViewRig {
    OnboardingView* frame = nullptr;
    WizardShot() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        frame = new OnboardingView(model, accessibility, &window, makeOnboardingStepView);
        layout->addWidget(frame);
    }
    void open(const OnboardingDraft& draft) {
        apply(onboarding(draft));
        show();
        settle();
    }
};

OnboardingDraft draftUpTo(OnboardingScreen screen) {
    OnboardingDraft d = test_support::completeDraft();
    if (screen <= OnboardingScreen::welcomeRole) d.role.reset();
    if (screen <= OnboardingScreen::connection) {
        d.pairing.reset();
        d.selectedPeerID.reset();
    }
    if (screen <= OnboardingScreen::camera) d.cameraID.reset();
    if (screen <= OnboardingScreen::calibration) d.calibration.reset();
    return d;
}

TEST_F(Screenshots, TheStartScreenAtTheWindowsDefaultSize) {
    test_support::HomeIntentRig rig;  // no snapshot yet: the launch state
    QWidget window;
    showRootView(window, rig.model);
    save(window, "00-start");
}

// Each start-up problem at the window's default size: title and text whole, no banner.
TEST_F(Screenshots, TheStartUpProblemsAtTheWindowsDefaultSize) {
    using Case = StartupProblem::Case;
    const std::pair<StartupProblem, const char*> problems[] = {
        {{Case::keyringLocked, {}, std::nullopt}, "00-problem-locked"},
        {{Case::keyringUnavailable, {}, std::nullopt}, "00-problem-unavailable"},
        {{Case::damagedFile, "/home/persona/.local/share/Veltrin/config.json", std::nullopt}, "00-problem-damaged"},
        {{Case::missingKey, {}, std::nullopt}, "00-problem-missing-key"},
    };
    for (const auto& [problem, name] : problems) {
        SCOPED_TRACE(name);
        test_support::HomeIntentRig rig;
        rig.model->setStartupProblem(problem);
        QWidget window;
        window.resize(780, 680);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* root = new RootView(rig.model, &window);
        layout->addWidget(root);
        window.show();
        save(window, name);
        StartupProblemView* page = root->startupProblemView();
        ASSERT_TRUE(page->isVisible());
        for (QLabel* label : {page->title(), page->message()}) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
        }
        EXPECT_FALSE(window.findChild<QWidget*>("SimulationBanner")->isVisible());
    }
}

TEST_F(Screenshots, EachWizardStep) {
    const struct {
        OnboardingScreen screen;
        const char* name;
    } steps[] = {{OnboardingScreen::welcomeRole, "01-role"},
                 {OnboardingScreen::connection, "02-connection"},
                 {OnboardingScreen::camera, "03-camera"},
                 {OnboardingScreen::calibration, "04-calibration"}};
    for (const auto& step : steps) {
        WizardShot shot;
        shot.runtime->cameras = {CameraChoice{"usb-1", "Cámara integrada"}};
        shot.open(draftUpTo(step.screen));
        if (step.screen == OnboardingScreen::calibration) {
            auto layout = CalibrationLayout::make({CalibrationDisplay{"d1", "Monitor", {0, 0, 1920, 1080}, true}},
                                                  {960, 1120});
            ASSERT_TRUE(layout.has_value());
            AppModelTestAccess::publishCalibrationLayoutState(
                *shot.model, CalibrationLayoutLoadState{CalibrationLayoutLoadState::Loaded{*layout}});
            shot.settle();
        }
        ASSERT_EQ(shot.model->screen(), step.screen) << step.name;
        save(shot.window, step.name);
    }
    {
        // The host waiting for the other computer, with the address to type there.
        WizardShot shot;
        *shot.addresses = {"192.168.1.20", "fd00::20"};
        OnboardingDraft host = draftUpTo(OnboardingScreen::connection);
        host.role = RuntimeRole::host;
        host.pairing = DraftPairing::invitation(UuidBytes{1}, PeerID::random());
        RuntimeSnapshot s = shot.onboarding(host);
        s.network.accessRequested = true;
        shot.apply(s);
        shot.show();
        shot.settle();
        ASSERT_EQ(shot.model->screen(), OnboardingScreen::connection);
        save(shot.window, "02-connection-host");
    }
    {
        WizardShot shot;
        auto s = shot.onboarding(test_support::completeDraft());
        s.controlPreparation.featureEnabled = true;
        shot.apply(s);
        shot.show();
        shot.settle();
        ASSERT_EQ(shot.model->screen(), OnboardingScreen::validation);
        save(shot.window, "05-validation");
        shot.model->acknowledgeValidation();
        shot.settle();
        ASSERT_EQ(shot.model->screen(), OnboardingScreen::ready);
        save(shot.window, "06-ready");
    }
    {
        // The personal computer's helper did not answer, with no service manager to start it.
        WizardShot shot;
        shot.supervision->value = HelperSupervision::unsupervised;
        shot.accessibility->setReduceMotion(true);  // the step at once, not fading in
        auto s = shot.onboarding(test_support::completeDraft(RuntimeRole::satellite));
        s.controlPreparation.featureEnabled = true;
        shot.apply(s);
        shot.show();
        shot.model->acknowledgeValidation();
        shot.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(InputPermissionIssue::helperUnavailable);
        shot.model->activateInputControl();
        shot.settle();
        s.controlPreparation.lastIssue = InputPermissionIssue::helperUnavailable;
        shot.apply(s);
        shot.settle();
        save(shot.window, "06-ready-helper-by-hand");
    }
}

TEST_F(Screenshots, HomeSettingsAndTheTrayMenu) {
    test_support::HomeIntentRig rig;
    rig.apply(test_support::readyHost());
    QWidget window;
    showRootView(window, rig.model);
    save(window, "07-home");
    rig.model->setHomeRoute(HomeRoute::settings);
    save(window, "08-settings");

    QMenu menu;
    fillQtMenuBarMenu(menu, MenuBarContent::items(*rig.model), [](MenuBarAction) {});
    menu.popup(QPoint(0, 0));
    save(menu, "09-tray-menu");
    menu.close();
}

}  // namespace
}  // namespace veltrin
