#include "VeltrinRovoriApp/Views/RootView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/OnboardingView.hpp"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <memory>
#include <string>

#include "../Support/HomeIntentRig.hpp"
#include "../Support/SnapshotBuilding.hpp"
#include "../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Home/HomeView.hpp"
#include "VeltrinRovoriApp/Views/Settings/ForgetThisComputerConfirmation.hpp"
#include "VeltrinRovoriApp/Views/Settings/SettingsView.hpp"
#include "VeltrinRovoriApp/Views/StartupProblemView.hpp"

namespace veltrin {
namespace {

using Kind = RootContent::Kind;
using L = RuntimeLifecycle;

RuntimeSnapshot withLifecycle(L lifecycle) {
    RuntimeSnapshot s = test_support::controlSnapshot();
    s.lifecycle = lifecycle;
    return s;
}

TEST(RootContent, ChoosesFromSnapshotLifecycleModelDraftAndRoute) {
    const struct {
        const char* name;
        std::optional<RuntimeSnapshot> snapshot;
        bool hasDraft;
        HomeRoute route;
        Kind kind;
        std::string title;
        std::optional<std::uint64_t> requestID;
    } cases[] = {
        {"no snapshot", std::nullopt, true, HomeRoute::diagnostics, Kind::launchState, "Iniciando Veltrin", {}},
        {"onboarding, no draft", withLifecycle(L::onboarding), false, HomeRoute::overview, Kind::launchState,
         "Preparando la configuración", {}},
        {"onboarding, draft", withLifecycle(L::onboarding), true, HomeRoute::settings, Kind::onboarding, "", {}},
        {"measuring, overview", withLifecycle(L::measuring), false, HomeRoute::overview, Kind::home, "", {}},
        {"measuring, diagnostics", withLifecycle(L::measuring), false, HomeRoute::diagnostics, Kind::home, "", 7},
        {"measuring, settings", withLifecycle(L::measuring), false, HomeRoute::settings, Kind::settings, "", {}},
        {"calibrating, draft", withLifecycle(L::calibrating), true, HomeRoute::overview, Kind::onboarding, "", {}},
        {"calibrating, no draft", withLifecycle(L::calibrating), false, HomeRoute::diagnostics, Kind::home, "", 7},
        {"paused", withLifecycle(L::paused), false, HomeRoute::overview, Kind::home, "", {}},
        {"paused, settings", withLifecycle(L::paused), true, HomeRoute::settings, Kind::settings, "", {}},
        {"stopping", withLifecycle(L::stopping), true, HomeRoute::overview, Kind::launchState, "Cerrando Veltrin", {}},
    };
    for (const auto& c : cases) {
        const RootContent content = RootContent::decide(c.snapshot, c.hasDraft, c.route, 7);
        EXPECT_EQ(content.kind, c.kind) << c.name;
        EXPECT_EQ(content.title, c.title) << c.name;
        EXPECT_EQ(content.diagnosticsRequestID, c.requestID) << c.name;
    }
    EXPECT_EQ(RootContent::decide(std::nullopt, false, HomeRoute::overview, 0).message,
              "Comprobando la configuración de este equipo.");
    EXPECT_EQ(RootContent::decide(withLifecycle(L::stopping), false, HomeRoute::overview, 0).message,
              "Se están cerrando de forma segura la cámara, la red y el diario.");

    // The snapshot's own draft plays no part: only the model's draft counts.
    RuntimeSnapshot onboarding = withLifecycle(L::onboarding);
    onboarding.onboardingDraft = OnboardingDraft::fresh();
    EXPECT_EQ(RootContent::decide(onboarding, false, HomeRoute::overview, 0).kind, Kind::launchState);
    RuntimeSnapshot calibrating = withLifecycle(L::calibrating);
    calibrating.onboardingDraft = OnboardingDraft::fresh();
    EXPECT_EQ(RootContent::decide(calibrating, false, HomeRoute::overview, 0).kind, Kind::home);
}

// Whether any widget under `root` is a `View`.
template <typename View>
bool holds(const QWidget& root) {
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (dynamic_cast<View*>(widget) != nullptr) return true;
    }
    return false;
}

struct RootViewRig {
    QApplication* application = test_support::viewApplication();
    std::shared_ptr<AppModel> model = AppModel::make({});
    QMainWindow window;
    RootView* root;

    RootViewRig() {
        root = new RootView(model);
        window.setObjectName("veltrin-main");
        window.setCentralWidget(root);
        window.resize(780, 680);
        window.show();
    }
    void measure() { model->apply(withLifecycle(L::measuring), RuntimeMode::measuring(ActiveConfig{})); }
};

TEST(RootView, HostedInTheMainWindowFollowsTheModelWithoutRebuilding) {
    RootViewRig rig;
    EXPECT_EQ(rig.root->shown().content.title, "Iniciando Veltrin");
    EXPECT_FALSE(rig.root->shown().banner.presentation.has_value());
    EXPECT_GE(rig.root->minimumSize().width(), 720);
    EXPECT_GE(rig.root->minimumSize().height(), 560);
    // The first window holds the launch state alone: the other pages and the forget sheet are
    // made when first shown, so the first frame waits for none of them.
    EXPECT_FALSE(holds<OnboardingView>(*rig.root));
    EXPECT_FALSE(holds<HomeView>(*rig.root));
    EXPECT_FALSE(holds<SettingsView>(*rig.root));
    EXPECT_FALSE(holds<StartupProblemView>(*rig.root));
    EXPECT_FALSE(holds<ForgetThisComputerConfirmation>(*rig.root));

    rig.measure();
    test_support::processPostedEvents();
    EXPECT_EQ(rig.root->shown().content.kind, Kind::home);
    EXPECT_TRUE(rig.root->shown().banner.presentation.has_value());
    EXPECT_FALSE(rig.root->shown().banner.isConfiguring);

    // Thirty notifications in one turn make one refresh and no new widget.
    const auto widgetsBefore = rig.window.findChildren<QWidget*>().size();
    const std::size_t refreshesBefore = rig.root->refreshCount();
    for (int i = 0; i < 30; ++i) rig.model->setHomeRoute(i % 2 == 0 ? HomeRoute::settings : HomeRoute::overview);
    EXPECT_EQ(rig.root->refreshCount(), refreshesBefore);
    test_support::processPostedEvents();
    EXPECT_EQ(rig.root->refreshCount(), refreshesBefore + 1);
    EXPECT_EQ(rig.window.findChildren<QWidget*>().size(), widgetsBefore);
    EXPECT_EQ(rig.root->shown().content.kind, Kind::home);

    // Each new diagnostics request reaches the home view.
    for (const std::uint64_t id : {1U, 2U}) {
        rig.model->setDiagnosticsRequestID(id);
        rig.model->setHomeRoute(HomeRoute::diagnostics);
        test_support::processPostedEvents();
        EXPECT_EQ(rig.root->shown().content.diagnosticsRequestID, id);
    }
    rig.model->setHomeRoute(HomeRoute::overview);
    test_support::processPostedEvents();
    EXPECT_FALSE(rig.root->shown().content.diagnosticsRequestID.has_value());
}

TEST(RootView, TheModelsDraftShowsTheWizardAndMarksTheBannerConfiguring) {
    RootViewRig rig;
    const OnboardingDraft draft = OnboardingDraft::fresh();
    RuntimeSnapshot onboarding = withLifecycle(L::onboarding);
    onboarding.onboardingDraft = draft;
    rig.model->apply(onboarding, RuntimeMode::onboarding(draft));
    test_support::processPostedEvents();
    ASSERT_TRUE(rig.model->draft().has_value());
    EXPECT_EQ(rig.root->shown().content.kind, Kind::onboarding);
    EXPECT_TRUE(rig.root->shown().banner.isConfiguring);
    EXPECT_EQ(rig.root->shown().banner.title(), "Configuración segura");
    ASSERT_NE(rig.root->onboardingView(), nullptr);
    EXPECT_TRUE(rig.root->onboardingView()->isVisible());
    EXPECT_EQ(rig.root->onboardingView()->stepTitle()->text(), "Bienvenida y rol");

    rig.model->apply(withLifecycle(L::stopping), RuntimeMode::stopping());
    test_support::processPostedEvents();
    EXPECT_EQ(rig.root->shown().content.title, "Cerrando Veltrin");
    EXPECT_FALSE(rig.root->onboardingView()->isVisible());
    const auto* title = rig.root->findChild<QWidget*>("LaunchStateView");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
}

TEST(RootView, TheLaunchStatesShowTheirWholeTextAtTheWindowsDefaultSize) {
    RootViewRig rig;  // the application window's default size
    // A mode without a draft: the model has none, so onboarding still waits for it.
    const struct {
        const char* name;
        std::optional<RuntimeSnapshot> snapshot;
    } cases[] = {
        {"starting", std::nullopt},
        {"recovering the draft", withLifecycle(L::onboarding)},
        {"closing", withLifecycle(L::stopping)},
    };
    for (const auto& c : cases) {
        if (c.snapshot) rig.model->apply(*c.snapshot, RuntimeMode::stopping());
        test_support::processPostedEvents();
        ASSERT_EQ(rig.root->shown().content.kind, Kind::launchState) << c.name;
        const auto* launch = rig.root->findChild<QWidget*>("LaunchStateView");
        ASSERT_NE(launch, nullptr);
        for (const QLabel* label : launch->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            // A wrapped label shorter than its text needs at its width shows only its first lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << c.name << ": " << label->text().toStdString();
            EXPECT_TRUE(label->isVisible()) << c.name;
        }
    }
}

TEST(RootView, OnlyTheModelOpensTheForgetSheetAndDismissingItClearsTheFlag) {
    RootViewRig rig;
    rig.measure();
    test_support::processPostedEvents();
    EXPECT_FALSE(rig.root->forgetSheet()->isVisible());

    rig.model->setForgetConfirmationPresented(true);
    test_support::processPostedEvents();
    ASSERT_TRUE(rig.root->forgetSheet()->isVisible());
    EXPECT_EQ(rig.root->forgetSheet()->windowModality(), Qt::WindowModal);

    rig.root->forgetSheet()->reject();
    EXPECT_FALSE(rig.model->isForgetConfirmationPresented());
    test_support::processPostedEvents();
    EXPECT_FALSE(rig.root->forgetSheet()->isVisible());
}

TEST(RootView, WalksFromLaunchThroughHomeAndSettingsToForgettingThisComputer) {
    test_support::viewApplication();
    test_support::HomeIntentRig rig;
    QMainWindow window;
    auto* root = new RootView(rig.model);
    window.setCentralWidget(root);
    window.resize(780, 680);
    window.show();
    EXPECT_EQ(root->shown().content.kind, Kind::launchState);

    rig.apply(test_support::readyHost());
    test_support::processPostedEvents();
    EXPECT_EQ(root->shown().content.kind, Kind::home);
    EXPECT_FALSE(root->settings()->isVisible());

    rig.model->setHomeRoute(HomeRoute::settings);
    test_support::processPostedEvents();
    ASSERT_TRUE(root->settings()->isVisible());
    EXPECT_TRUE(root->settings()->inputControlSection()->isVisible());

    // "Volver" leaves the page; back on it, forgetting asks first and the sheet starts it.
    root->settings()->backButton()->click();
    test_support::processPostedEvents();
    EXPECT_EQ(rig.model->homeRoute(), HomeRoute::overview);
    EXPECT_FALSE(root->settings()->isVisible());
    rig.model->setHomeRoute(HomeRoute::settings);
    test_support::processPostedEvents();
    root->settings()->forgetButton()->click();
    test_support::processPostedEvents();
    auto* sheet = dynamic_cast<ForgetThisComputerConfirmation*>(root->forgetSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    sheet->confirmButton()->click();
    rig.settle();
    test_support::processPostedEvents();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(rig.runtime->forgetTimeouts, std::vector<double>{2000});

    // The runtime enters onboarding with a clean draft: the wizard replaces the page.
    RuntimeSnapshot onboarding = withLifecycle(L::onboarding);
    onboarding.onboardingDraft = OnboardingDraft::fresh();
    rig.apply(onboarding);
    test_support::processPostedEvents();
    EXPECT_EQ(root->shown().content.kind, Kind::onboarding);
    EXPECT_FALSE(root->settings()->isVisible());
}

}  // namespace
}  // namespace veltrin
