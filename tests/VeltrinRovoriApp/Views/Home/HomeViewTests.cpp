#include "VeltrinRovoriApp/Views/Home/HomeView.hpp"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationSetupSheet.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;
using test_support::processPostedEvents;

struct HomeRig {
    QApplication* application = test_support::viewApplication();
    HomeIntentRig rig;
    std::shared_ptr<InMemoryAccessibilitySettings> accessibility = std::make_shared<InMemoryAccessibilitySettings>();
    std::unique_ptr<HomeView> home;

    HomeRig() {
        home = std::make_unique<HomeView>(rig.model, accessibility);
        home->resize(1000, 800);
        home->show();
    }
    void apply(const RuntimeSnapshot& s) {
        rig.apply(s);
        processPostedEvents();
    }
    void settle() {
        rig.settle();
        processPostedEvents();
    }
    ActiveCalibrationSetupSheet* sheet() const { return home->recalibrationSheet(); }
    bool sheetShown() const { return sheet() != nullptr && sheet()->isVisible(); }
};

TEST(HomeView, WaitsWithoutASnapshotAndRebuildsTheScreenOnlyWhenTheRoleChanges) {
    HomeRig r;
    EXPECT_TRUE(r.home->waitingState()->isVisible());
    EXPECT_EQ(r.home->hostScreen(), nullptr);
    EXPECT_EQ(r.home->screensBuilt(), 0u);

    r.apply(test_support::readyHost());
    ASSERT_NE(r.home->hostScreen(), nullptr);
    EXPECT_FALSE(r.home->waitingState()->isVisible());
    QPointer<HostHomeView> host = r.home->hostScreen();
    RuntimeSnapshot paused = test_support::readyHost();
    paused.lifecycle = RuntimeLifecycle::paused;
    r.apply(paused);
    EXPECT_EQ(r.home->hostScreen(), host.data());
    EXPECT_EQ(r.home->screensBuilt(), 1u);

    r.apply(test_support::controlSnapshot(RuntimeRole::satellite));
    EXPECT_EQ(r.home->hostScreen(), nullptr);
    ASSERT_NE(r.home->satelliteScreen(), nullptr);
    EXPECT_TRUE(host.isNull());
    EXPECT_EQ(r.home->screensBuilt(), 2u);

    // The request reaches the screen's diagnostics panel.
    r.home->setDiagnosticsRequestID(9);
    EXPECT_EQ(r.home->satelliteScreen()->shown()->diagnosticsRequestID, std::optional<std::uint64_t>(9));
    EXPECT_TRUE(r.home->satelliteScreen()->diagnostics().isExpanded());
}

TEST(HomeView, ASnapshotThatChangesNothingShownCreatesNoWidget) {
    HomeRig r;
    const RuntimeSnapshot s = test_support::readyHost();
    r.apply(s);
    std::vector<QPointer<QWidget>> before;
    for (QWidget* w : r.home->findChildren<QWidget*>()) before.emplace_back(w);
    for (int i = 0; i < 5; ++i) r.apply(s);
    EXPECT_EQ(r.home->findChildren<QWidget*>().size(), before.size());
    for (const auto& w : before) EXPECT_FALSE(w.isNull());
}

TEST(HomeView, TheSheetFollowsThePendingLayoutAloneAcrossRoleChangesAndWithoutASnapshot) {
    HomeRig r;
    r.rig.model->setPendingRecalibrationLayout(test_support::oneDisplayLayout());
    processPostedEvents();
    ASSERT_TRUE(r.sheetShown());  // the waiting state still carries the sheet
    EXPECT_EQ(r.sheet()->windowModality(), Qt::WindowModal);

    r.apply(test_support::readyHost());
    QPointer<ActiveCalibrationSetupSheet> sheet = r.sheet();
    r.apply(test_support::controlSnapshot(RuntimeRole::satellite));
    EXPECT_EQ(r.sheet(), sheet.data());
    EXPECT_TRUE(r.sheetShown());

    r.rig.model->setPendingRecalibrationLayout(std::nullopt);
    processPostedEvents();
    EXPECT_FALSE(sheet && sheet->isVisible());
    EXPECT_EQ(r.sheet(), nullptr);
}

TEST(HomeView, DismissalWhileBusyChangesNothingAndOtherwiseClearsThePendingLayout) {
    HomeRig r;
    r.apply(test_support::readyHost());
    r.rig.model->setPendingRecalibrationLayout(test_support::oneDisplayLayout());
    processPostedEvents();
    ASSERT_TRUE(r.sheetShown());

    AppModelTestAccess::startHomeIntent(*r.rig.model, 5);
    processPostedEvents();
    r.sheet()->reject();
    r.sheet()->close();
    QApplication::setActiveWindow(r.sheet());
    processPostedEvents();
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : r.sheet();
    QTest::keyClick(focus, Qt::Key_Escape);
    QTest::keyClick(focus, Qt::Key_Return);
    processPostedEvents();
    EXPECT_TRUE(r.sheetShown());
    EXPECT_TRUE(r.rig.model->pendingRecalibrationLayout().has_value());
    EXPECT_TRUE(r.rig.runtime->calls.empty());

    AppModelTestAccess::publishBusy(*r.rig.model, false);
    processPostedEvents();
    r.sheet()->close();
    processPostedEvents();
    EXPECT_FALSE(r.rig.model->pendingRecalibrationLayout().has_value());
    EXPECT_EQ(r.sheet(), nullptr);
}

TEST(HomeView, RecalibrateOpensTheSheetAndASuccessfulStartClosesItOnTheProgressPanel) {
    HomeRig r;
    r.rig.runtime->layout = test_support::oneDisplayLayout();
    r.apply(test_support::readyHost());
    r.home->hostScreen()->recalibrateButton()->click();
    r.settle();
    ASSERT_TRUE(r.sheetShown());
    EXPECT_FALSE(r.home->hostScreen()->recalibrateButton()->isEnabled());  // a layout is pending

    r.accessibility->setScreenReaderEnabled(true);
    r.sheet()->confirmButton()->click();
    r.settle();
    ASSERT_EQ(r.rig.runtime->plans.size(), 1u);
    EXPECT_TRUE(r.rig.runtime->plans[0].requiresExplicitTargetConfirmation);
    EXPECT_EQ(r.sheet(), nullptr);

    RuntimeSnapshot calibrating = test_support::readyHost();
    calibrating.lifecycle = RuntimeLifecycle::calibrating;
    r.apply(calibrating);
    EXPECT_TRUE(r.home->hostScreen()->calibrationPanel()->isVisible());
    EXPECT_FALSE(r.home->hostScreen()->actionRow()->isVisible());
}

}  // namespace
}  // namespace veltrin
