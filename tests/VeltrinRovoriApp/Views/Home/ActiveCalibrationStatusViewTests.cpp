#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationStatusView.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;
using Progress = CalibrationSession::Progress;

struct PanelRig {
    QApplication* application = test_support::viewApplication();
    HomeIntentRig rig;
    std::unique_ptr<ActiveCalibrationStatusView> panel;

    PanelRig() {
        RuntimeSnapshot s = test_support::readyHost();
        s.lifecycle = RuntimeLifecycle::calibrating;
        rig.apply(s);
        panel = std::make_unique<ActiveCalibrationStatusView>(rig.model);
        panel->show();
    }
    bool shows(const char* text) const {
        for (const QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->text() == QString::fromUtf8(text) && label->isVisible()) return true;
        }
        return false;
    }
};

Progress screenProgress(double seconds, int samples, std::optional<CalibrationTarget> target) {
    Progress p;
    p.phase = CalibrationSession::Phase::screens;
    p.validSeconds = seconds;
    p.validSamples = samples;
    p.target = std::move(target);
    p.targetIndex = p.target ? 1 : 0;
    p.targetCount = p.target ? 5 : 0;
    return p;
}

CalibrationTarget screenTarget(double ms, int samples) {
    CalibrationTarget t;
    t.id = "screen:display-1:centre";
    t.zone = CalibrationScreenZone{"display-1"};
    t.anchor = CalibrationTargetAnchor::centre;
    t.displayName = "Pantalla";
    t.minimumDurationMs = ms;
    t.minimumSamples = samples;
    return t;
}

TEST(ActiveCalibrationStatusView, BeforeTheFirstProgressShowsTheWaitingRowTheRuleAndCancel) {
    PanelRig r;
    EXPECT_FALSE(r.panel->waitingRowWidget().widget()->isHidden());
    EXPECT_EQ(r.panel->waitingRowWidget().widget()->accessibleName(), "Fase actual: Preparando cámara");
    EXPECT_FALSE(r.panel->waitingRowWidget().spinner()->isHidden());
    EXPECT_TRUE(r.panel->progressBlock().widget()->isHidden());
    EXPECT_TRUE(r.shows("Progreso de recalibración"));
    EXPECT_TRUE(r.shows(ActiveCalibrationStatusView::explanation));
    EXPECT_EQ(r.panel->cancelButton()->text(), "Cancelar recalibración");
    EXPECT_EQ(KeyboardActionRoute(r.panel.get()).cancelAction(), r.panel->cancelButton());
    EXPECT_TRUE(r.panel->cancelButton()->isEnabled());
}

TEST(ActiveCalibrationStatusView, RowsMeasureAgainstTheTargetOrTheDefaultsWithoutTheWizardsNote) {
    PanelRig r;
    r.panel->update(screenProgress(0.5, 2, screenTarget(1400, 4)));
    const CalibrationProgressBlockWidget& block = r.panel->progressBlock();
    EXPECT_FALSE(block.widget()->isHidden());
    EXPECT_TRUE(r.panel->waitingRowWidget().widget()->isHidden());
    EXPECT_TRUE(r.shows("0,5 de 1,4 segundos"));
    EXPECT_TRUE(r.shows("2 de 4 muestras"));
    EXPECT_EQ(block.secondsBar()->value(), 357);
    EXPECT_EQ(block.samplesBar()->value(), 500);
    EXPECT_FALSE(r.shows(CalibrationProgressBlock::completionNote));

    // No target: 3.0 s and 10 samples; negative time reads 0.0, more samples than needed fill the bar.
    r.panel->update(screenProgress(-1, 12, std::nullopt));
    EXPECT_TRUE(r.shows("0,0 de 3,0 segundos"));
    EXPECT_TRUE(r.shows("10 de 10 muestras"));
    EXPECT_EQ(block.secondsBar()->value(), 0);
    EXPECT_EQ(block.samplesBar()->value(), CalibrationProgressRow::barScale);
}

TEST(ActiveCalibrationStatusView, ConfirmSendsTheShownTargetAndCancelActsOnlyWhileAllowed) {
    PanelRig r;
    Progress waiting = screenProgress(0, 0, screenTarget(1400, 4));
    waiting.awaitingConfirmation = true;
    waiting.confirmationID = "confirm-7";
    r.panel->update(waiting);
    QPushButton* confirm = r.panel->progressBlock().confirmButton();
    ASSERT_FALSE(confirm->isHidden());
    EXPECT_EQ(confirm->text(), "Estoy mirando este punto");
    EXPECT_TRUE(r.shows("0,0 de 1,4 segundos"));
    confirm->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls, std::vector<std::string>{"confirmCalibrationTarget"});

    // Awaiting without an identifier: no button.
    waiting.confirmationID.reset();
    r.panel->update(waiting);
    EXPECT_TRUE(confirm->isHidden());

    // Cancelling became impossible after the button was drawn enabled: the click does nothing.
    EXPECT_TRUE(r.panel->cancelButton()->isEnabled());
    AppModelTestAccess::setBusy(*r.rig.model, true);
    r.panel->cancelButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls.size(), 1U);
    r.panel->update(waiting);
    EXPECT_FALSE(r.panel->cancelButton()->isEnabled());
    AppModelTestAccess::setBusy(*r.rig.model, false);
    r.panel->update(waiting);
    r.panel->cancelButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls.back(), "cancelCalibration");
}

}  // namespace
}  // namespace veltrin
