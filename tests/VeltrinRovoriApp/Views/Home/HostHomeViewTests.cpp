#include "VeltrinRovoriApp/Views/Home/HostHomeView.hpp"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>

#include <algorithm>

#include "../../Support/AccessibleTree.hpp"
#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/HomeIntentRig.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Home/HomeView.hpp"

namespace veltrin {
namespace {

using test_support::HomeIntentRig;

HostHomeScreen hostScreenOf(const AppModel& model) {
    return hostHomeScreen(model, *model.roleHomePresentation()->host(), std::nullopt);
}

TEST(HostHomeScreen, AuthorityMessageJoinsTransitionCauseAndCalibrationWithSingleBlanks) {
    HostHomeScreen screen;
    screen.presentation.authority.transition = "Entrada en este equipo.";
    EXPECT_EQ(screen.authorityMessage(), "Entrada en este equipo.");
    screen.presentation.authority.safetyCause = "Enlace perdido";
    EXPECT_EQ(screen.authorityMessage(), "Entrada en este equipo. Causa: Enlace perdido.");
    screen.lifecycle = RuntimeLifecycle::calibrating;
    EXPECT_EQ(screen.authorityMessage(),
              "Entrada en este equipo. Causa: Enlace perdido. La sesión medible está cerrada mientras Veltrin "
              "recalibra la mirada.");
    screen.presentation.authority.safetyCause.reset();
    EXPECT_EQ(screen.authorityMessage(),
              "Entrada en este equipo. La sesión medible está cerrada mientras Veltrin recalibra la mirada.");
}

TEST(HostHomeScreen, AfterAPanicTheMessageAndEyebrowNameIt) {
    HomeIntentRig rig;
    rig.apply(test_support::panickedHost(false));
    const HostHomeScreen screen = hostScreenOf(*rig.model);
    const BrandedIntroduction intro = screen.introduction();
    EXPECT_EQ(intro.eyebrow, "Control pausado — entrada en host");
    EXPECT_TRUE(intro.title.starts_with("Teclado y ratón: "));
    EXPECT_EQ(intro.markSize, 48);
    const std::string& transition = screen.presentation.authority.transition;
    EXPECT_EQ(intro.message, transition + " Causa: Pánico activado.");
}

TEST(HostHomeScreen, MarkAndRecalibrateFollowTheModel) {
    const struct {
        const char* name;
        RuntimeLifecycle lifecycle;
        bool markable, busy, pending;
        bool markEnabled, recalibrateEnabled;
    } cases[] = {
        {"ready", RuntimeLifecycle::measuring, true, false, false, true, true},
        {"busy", RuntimeLifecycle::measuring, true, true, false, false, false},
        {"not markable", RuntimeLifecycle::measuring, false, false, false, false, true},
        {"paused", RuntimeLifecycle::paused, true, false, false, false, false},
        {"layout pending", RuntimeLifecycle::measuring, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        HomeIntentRig rig;
        RuntimeSnapshot s = test_support::readyHost();
        s.lifecycle = c.lifecycle;
        s.lastDecisionMarkable = c.markable;
        rig.apply(s);
        if (c.pending) rig.model->setPendingRecalibrationLayout(test_support::oneDisplayLayout());
        AppModelTestAccess::setBusy(*rig.model, c.busy);
        const HostHomeScreen screen = hostScreenOf(*rig.model);
        EXPECT_EQ(screen.markEnabled(), c.markEnabled) << c.name;
        EXPECT_EQ(screen.recalibrateEnabled(), c.recalibrateEnabled) << c.name;
        EXPECT_FALSE(screen.showsCalibrationProgress()) << c.name;
    }
}

TEST(HostHomeScreen, HandsThePanelsTheirPartsAndCountsNoSessionWithoutASnapshot) {
    HomeIntentRig rig;
    RuntimeSnapshot s = test_support::readyHost();
    s.camera.operational = true;
    s.diagnostics.fps = 29.5;
    rig.apply(s);
    const HostHomeScreen screen = hostHomeScreen(*rig.model, *rig.model->roleHomePresentation()->host(), 7);
    EXPECT_TRUE(screen.health().measurementSessionOpen);
    EXPECT_EQ(screen.diagnosticsPanel().expansionRequestID, std::optional<std::uint64_t>(7));
    EXPECT_TRUE(screen.diagnosticsPanel().cameraOperational);
    EXPECT_EQ(screen.diagnosticsPanel().prediction, screen.presentation.destination);
    EXPECT_EQ(screen.diagnosticsPanel().diagnostics.fps, 29.5);

    HomeIntentRig empty;
    const HostHomeScreen none = hostHomeScreen(*empty.model, HostHomePresentation{}, std::nullopt);
    EXPECT_FALSE(none.health().measurementSessionOpen);
}

struct HostScreenRig {
    QApplication* application = test_support::viewApplication();
    HomeIntentRig rig;
    std::unique_ptr<HostHomeView> view;

    explicit HostScreenRig(const RuntimeSnapshot& s) {
        rig.apply(s);
        view = std::make_unique<HostHomeView>(rig.model);
        view->resize(1000, 900);
        view->show();
        refresh();
    }
    void refresh() {
        view->update(hostScreenOf(*rig.model));
        test_support::processPostedEvents();
    }
};

TEST(HostHomeView, ErrorsInOrderAndTheCalibrationPanelTakesThePlaceOfTheActions) {
    RuntimeSnapshot s = test_support::readyHost();
    s.lastError = RuntimeError::cameraUnavailable();
    HostScreenRig r(s);
    r.rig.model->setHomeActionError("La acción falló.");
    r.refresh();
    HostHomeView& view = *r.view;
    ASSERT_TRUE(view.runtimeErrorNotice()->isVisible());
    ASSERT_TRUE(view.actionErrorNotice()->isVisible());
    EXPECT_LT(view.runtimeErrorNotice()->mapTo(&view, QPoint()).y(), view.actionErrorNotice()->mapTo(&view, QPoint()).y());
    EXPECT_TRUE(view.runtimeErrorNotice()->accessibleName().startsWith("Error. Veltrin necesita atención. "));
    EXPECT_EQ(view.actionErrorNotice()->accessibleName(), "Error. No se pudo completar la acción. La acción falló.");
    EXPECT_TRUE(view.actionRow()->isVisible());
    EXPECT_FALSE(view.calibrationPanel()->isVisible());
    EXPECT_EQ(view.markButton()->accessibleDescription(), HostHomeScreen::markHint);
    EXPECT_LE(view.introduction()->parentWidget()->width(), HostHomeScreen::maximumContentWidth);

    s.lifecycle = RuntimeLifecycle::calibrating;
    s.lastError.reset();
    r.rig.apply(s);
    r.refresh();
    EXPECT_FALSE(view.runtimeErrorNotice()->isVisible());
    EXPECT_FALSE(view.actionRow()->isVisible());
    EXPECT_TRUE(view.calibrationPanel()->isVisible());
    EXPECT_LT(view.calibrationPanel()->mapTo(&view, QPoint()).y(), view.quality().widget()->mapTo(&view, QPoint()).y());
}

TEST(HostHomeView, ButtonsCallTheirIntentsAndAStaleClickDoesNothingButReport) {
    HostScreenRig r(test_support::readyHost());
    r.rig.runtime->layout = test_support::oneDisplayLayout();
    ASSERT_TRUE(r.view->markButton()->isEnabled());
    r.view->markButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls, std::vector<std::string>{"markLastDecisionFalse"});

    r.view->recalibrateButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls.back(), "prepareActiveCalibrationLayout");
    EXPECT_TRUE(r.rig.model->pendingRecalibrationLayout().has_value());

    // The predicates turned false before the clicks arrived.
    const std::size_t callsBefore = r.rig.runtime->calls.size();
    r.view->recalibrateButton()->click();
    RuntimeSnapshot s = test_support::readyHost();
    s.lastDecisionMarkable = false;
    r.rig.apply(s);
    r.view->markButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.runtime->calls.size(), callsBefore);
    EXPECT_EQ(r.rig.model->homeActionError(), "No hay un cambio reciente que se pueda marcar.");
}

TEST(HostHomeView, AnIdenticalScreenChangesNoWidget) {
    RuntimeSnapshot s = test_support::readyHost();
    HostScreenRig r(s);
    r.view->diagnostics().toggle();
    ASSERT_TRUE(r.view->diagnostics().isExpanded());
    std::vector<QPointer<QWidget>> before;
    for (QWidget* w : r.view->findChildren<QWidget*>()) before.emplace_back(w);

    r.rig.apply(s);
    r.refresh();
    s.diagnostics.fps = 30;
    r.rig.apply(s);
    r.refresh();
    const auto after = r.view->findChildren<QWidget*>();
    EXPECT_EQ(after.size(), before.size());
    for (const auto& w : before) EXPECT_FALSE(w.isNull());
}

TEST(HostHomeView, SectionHeadersReadAsHeadingsAndTheMarkIsHidden) {
    HostScreenRig r(test_support::readyHost());
    const std::vector<std::string> headings = test_support::accessibleHeadings(r.view.get());
    for (const char* heading : {"Salud", "Control de entrada"}) {
        EXPECT_NE(std::find(headings.begin(), headings.end(), heading), headings.end()) << heading;
    }
    EXPECT_EQ(test_support::unnamedImages(r.view.get()), 0);
}

}  // namespace
}  // namespace veltrin
