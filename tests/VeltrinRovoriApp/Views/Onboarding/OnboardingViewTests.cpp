#include "VeltrinRovoriApp/Views/Onboarding/OnboardingView.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/OnboardingViewRig.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/OnboardingStepViews.hpp"

namespace veltrin {
namespace {

using Screen = OnboardingScreen;
using P = OnboardingViewPresentation;

TEST(OnboardingViewPresentation, FooterByScreenBusyDraftAndActivation) {
    for (const Screen screen : allOnboardingScreens) {
        for (const bool busy : {false, true}) {
            for (const bool hasDraft : {false, true}) {
                for (const bool canActivate : {false, true}) {
                    OnboardingFrameReading r;
                    r.screen = screen;
                    r.isBusy = busy;
                    r.hasDraft = hasDraft;
                    r.canActivateInputControl = canActivate;
                    const P p = P::of(r);
                    const bool ready = screen == Screen::ready;
                    SCOPED_TRACE(::testing::Message() << rawValue(screen) << busy << hasDraft << canActivate);
                    EXPECT_EQ(p.backEnabled, screen != Screen::welcomeRole && !busy);
                    EXPECT_EQ(p.busyIndicatorShown, busy);
                    EXPECT_EQ(p.cancelEnabled, hasDraft && !busy);
                    EXPECT_EQ(p.startControlShown, ready);
                    EXPECT_EQ(p.startControlEnabled, ready && canActivate);
                }
            }
        }
    }
}

TEST(OnboardingViewPresentation, StepTitleCounterAndPositionAgree) {
    const char* titles[] = {"Bienvenida y rol", "Conectar los equipos", "Cámara",
                            "Calibración",      "Validación rápida",    "Listo"};
    for (const Screen screen : allOnboardingScreens) {
        OnboardingFrameReading r;
        r.screen = screen;
        const P p = P::of(r);
        EXPECT_EQ(p.stepTitle, titles[rawValue(screen)]);
        EXPECT_EQ(p.stepPosition, rawValue(screen) + 1);
        EXPECT_EQ(p.stepCounter, "Paso " + std::to_string(rawValue(screen) + 1) + " de 6");
    }
}

TEST(OnboardingViewPresentation, TheActionErrorIsHiddenOnTheLastStepTheRuntimeErrorNever) {
    OnboardingFrameReading r;
    r.presentedError = "La configuración cambió. Vuelve a abrir el asistente.";
    r.runtimeError = RuntimeError::cameraUnavailable();
    for (const Screen screen : allOnboardingScreens) {
        r.screen = screen;
        const P p = P::of(r);
        EXPECT_EQ(p.actionError.has_value(), screen != Screen::ready);
        ASSERT_TRUE(p.runtimeError.has_value());
        EXPECT_EQ(p.runtimeError->title, "Veltrin necesita atención");
        if (p.actionError) {
            EXPECT_EQ(p.actionError->title, "No se pudo completar la acción");
            EXPECT_EQ(p.actionError->message, *r.presentedError);
        }
    }
}

TEST(OnboardingViewPresentation, StartControlTitleFollowsThePreparation) {
    OnboardingFrameReading r;
    r.screen = Screen::ready;
    r.role = RuntimeRole::host;
    EXPECT_EQ(P::of(r).startControlTitle, "Empezar");
    r.preparation.lastIssue = InputPermissionIssue::postEventFailed;
    EXPECT_EQ(P::of(r).startControlTitle, "Volver a intentar");
    r.preparation.gates = InputControlPreparationGates::allGrantedGates();
    EXPECT_EQ(P::of(r).startControlTitle, "Empezar");
}

TEST(OnboardingFrameReading, AModelWithoutSnapshotCannotStartControl) {
    const auto model = AppModel::make({});
    const auto r = OnboardingFrameReading::of(*model);
    EXPECT_FALSE(r.hasDraft);
    EXPECT_FALSE(r.canActivateInputControl);
    EXPECT_EQ(r.preparation, InputControlPreparationState::disabled());
    EXPECT_FALSE(P::of(*model).cancelEnabled);
}

}  // namespace
}  // namespace veltrin

// The frame as a widget, in an active window on Qt's offscreen platform.
namespace veltrin {
namespace {

using test_support::OnboardingViewRig;

struct FrameRig : OnboardingViewRig {
    OnboardingView* frame = nullptr;

    explicit FrameRig(OnboardingStepViewFactory steps = {}) {
        auto* layout = new QVBoxLayout(&window);
        frame = new OnboardingView(model, accessibility, &window, std::move(steps));
        layout->addWidget(frame);
    }
    // The complete draft: the model opens the validation step.
    void openValidation(bool featureEnabled = false) {
        auto s = onboarding(test_support::completeDraft());
        s.controlPreparation.featureEnabled = featureEnabled;
        apply(s);
        settle();
    }
    void press(Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key);
        settle();
    }
};

// Every step a text field, so its local state shows.
QWidget* textFieldStep(OnboardingScreen screen, const std::shared_ptr<AppModel>&,
                       const std::shared_ptr<AccessibilitySettings>&, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::number(rawValue(screen)));
    return field;
}

TEST(OnboardingView, AStepChangeRebuildsTheStepAndFocusesTheNewTitleOtherRefreshesKeepIt) {
    FrameRig rig(textFieldStep);
    rig.openValidation();
    rig.show();
    ASSERT_EQ(rig.frame->stepTitle()->text(), "Validación rápida");
    EXPECT_EQ(QApplication::focusWidget(), rig.frame->stepTitle());

    auto* field = qobject_cast<QLineEdit*>(rig.frame->stepView());
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setText("escrito");
    rig.openValidation();  // a new snapshot, the same screen
    EXPECT_EQ(rig.frame->stepView(), field);
    EXPECT_EQ(field->text(), "escrito");
    EXPECT_EQ(QApplication::focusWidget(), field);

    const QPointer<QWidget> old = field;
    rig.frame->backButton()->setFocus();
    rig.frame->backButton()->click();
    rig.settle();
    EXPECT_TRUE(old.isNull());
    auto* fresh = qobject_cast<QLineEdit*>(rig.frame->stepView());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->objectName(), "3");
    EXPECT_TRUE(fresh->text().isEmpty());
    EXPECT_EQ(rig.frame->stepTitle()->text(), "Calibración");
    EXPECT_EQ(QApplication::focusWidget(), rig.frame->stepTitle());

    auto* title = QAccessible::queryAccessibleInterface(rig.frame->stepTitle());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->role(), QAccessible::Heading);
    EXPECT_EQ(title->text(QAccessible::Name), "Calibración");
}

TEST(OnboardingView, TheFocusWaitsOneYieldAfterTheChange) {
    FrameRig rig(textFieldStep);
    rig.openValidation();
    rig.show();
    rig.frame->backButton()->setFocus();
    rig.model->goBack();
    test_support::processPostedEvents();  // the refresh, which only clears the focus
    EXPECT_NE(QApplication::focusWidget(), rig.frame->backButton());
    rig.settle();
    EXPECT_EQ(QApplication::focusWidget(), rig.frame->stepTitle());
}

// A step's control that is disabled while it has the focus (its action runs) leaves the focus
// in the step, not on a control of the window before the wizard (the window's menu).
TEST(OnboardingView, AControlDisabledWhileFocusedLeavesTheFocusInTheStep) {
    OnboardingViewRig rig;
    auto* layout = new QVBoxLayout(&rig.window);
    auto* menu = new QPushButton(QStringLiteral("Menú"), &rig.window);
    layout->addWidget(menu);
    // Every step one button, as "Continuar" or "Buscar cámaras de nuevo" are.
    auto* frame = new OnboardingView(rig.model, rig.accessibility, &rig.window,
                                     [](OnboardingScreen, const std::shared_ptr<AppModel>&,
                                        const std::shared_ptr<AccessibilitySettings>&, QWidget* parent) -> QWidget* {
                                         return new QPushButton(QStringLiteral("Continuar"), parent);
                                     });
    layout->addWidget(frame);
    rig.apply(rig.onboarding(test_support::completeDraft()));
    rig.show();
    auto* step = qobject_cast<QPushButton*>(frame->stepView());
    ASSERT_NE(step, nullptr);
    step->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), step);
    step->setEnabled(false);
    rig.settle();
    EXPECT_NE(QApplication::focusWidget(), menu);
    EXPECT_TRUE(frame->isAncestorOf(QApplication::focusWidget()));
}

TEST(OnboardingView, CounterAndBarAgree) {
    FrameRig rig;
    rig.openValidation();
    EXPECT_EQ(rig.frame->stepCounter()->text(), "Paso 5 de 6");
    EXPECT_EQ(rig.frame->progressBar()->value(), 5);
    EXPECT_EQ(rig.frame->progressBar()->maximum(), 6);
    auto* bar = QAccessible::queryAccessibleInterface(rig.frame->progressBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(QAccessible::Name), "Progreso de la configuración");
    EXPECT_EQ(bar->text(QAccessible::Value), "Paso 5 de 6");
}

TEST(OnboardingView, ReturnAndEscapeReachOnlyShownButtonsAndNeverADisabledOne) {
    FrameRig rig;
    rig.openValidation();
    rig.show();
    AppModelTestAccess::setBusy(*rig.model, true);
    rig.openValidation();
    ASSERT_FALSE(rig.frame->keyboardRoute().defaultAction()->isEnabled());
    rig.press(Qt::Key_Return);
    rig.press(Qt::Key_Escape);
    EXPECT_EQ(rig.model->screen(), OnboardingScreen::validation);
    EXPECT_TRUE(rig.runtime->calls.empty());

    // The validation step's own button, not the hidden start-control button.
    AppModelTestAccess::setBusy(*rig.model, false);
    rig.openValidation(true);
    EXPECT_EQ(rig.frame->keyboardRoute().defaultAction()->objectName(), "acknowledgeValidation");
    rig.press(Qt::Key_Return);
    ASSERT_EQ(rig.model->screen(), OnboardingScreen::ready);
    EXPECT_TRUE(rig.frame->startControlButton()->isVisible());
    EXPECT_EQ(rig.frame->startControlButton()->text(), "Empezar");
    EXPECT_EQ(rig.frame->keyboardRoute().defaultAction(), rig.frame->startControlButton());
    rig.press(Qt::Key_Return);
    EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{"prepareInputControl"});

    rig.press(Qt::Key_Escape);
    EXPECT_EQ(rig.runtime->calls.back(), "cancelOnboarding");
}

int callsNamed(const std::vector<std::string>& calls, const char* name) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), std::string(name)));
}

TEST(OnboardingView, ReturnPressesEachStepsPrimaryButtonThroughTheFramesKeyboardRoute) {
    // The connection step before the search: "Continuar".
    {
        FrameRig rig(makeOnboardingStepView);
        OnboardingDraft d = test_support::completeDraft();
        d.pairing.reset();
        d.selectedPeerID.reset();
        d.cameraID.reset();
        d.calibration.reset();
        rig.apply(rig.onboarding(d));
        rig.show();
        ASSERT_EQ(rig.model->screen(), OnboardingScreen::connection);
        rig.press(Qt::Key_Return);
        EXPECT_EQ(callsNamed(rig.runtime->calls, "continueLocalNetworkSetup"), 1);
    }
    // The camera step with a camera listed: "Usar esta cámara".
    {
        FrameRig rig(makeOnboardingStepView);
        rig.runtime->cameras = {CameraChoice{"usb-a", "Cámara A"}};
        OnboardingDraft d = test_support::completeDraft();
        d.cameraID.reset();
        d.calibration.reset();
        rig.apply(rig.onboarding(d));
        rig.show();
        ASSERT_EQ(rig.model->screen(), OnboardingScreen::camera);
        rig.press(Qt::Key_Return);
        EXPECT_EQ(callsNamed(rig.runtime->calls, "selectCamera"), 1);
    }
}

TEST(OnboardingView, ErrorsShowAboveTheStepAndAssistiveTechnologyReadsTheFooterAfterIt) {
    FrameRig rig(makeOnboardingStepView);
    OnboardingDraft d = test_support::completeDraft();
    d.pairing.reset();
    d.selectedPeerID.reset();
    RuntimeSnapshot s = rig.onboarding(d);
    s.lastError = RuntimeError::cameraUnavailable();
    rig.apply(s);
    rig.show();
    ASSERT_EQ(rig.model->screen(), OnboardingScreen::connection);
    // Seen without scrolling, however long the step.
    QWidget* error = rig.frame->runtimeError();
    ASSERT_TRUE(error->isVisible());
    EXPECT_FALSE(error->visibleRegion().isEmpty());
    auto* scroll = rig.frame->findChild<QScrollArea*>("stepScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_LT(error->mapTo(&rig.window, QPoint(0, error->height())).y(), scroll->mapTo(&rig.window, QPoint()).y() + 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(error)->role(), QAccessible::AlertMessage);

    // The step's content comes before the footer's buttons among the frame's elements.
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(rig.frame);
    const int stepIndex = frame->indexOfChild(QAccessible::queryAccessibleInterface(scroll));
    const int backIndex = frame->indexOfChild(QAccessible::queryAccessibleInterface(rig.frame->backButton()));
    ASSERT_GE(stepIndex, 0);
    EXPECT_GT(backIndex, stepIndex);
}

TEST(OnboardingView, ANewStepOpensAtItsTopAndScrollsOnlyWhenItMust) {
    FrameRig rig(makeOnboardingStepView);
    OnboardingDraft d = test_support::completeDraft();
    d.pairing.reset();
    d.selectedPeerID.reset();
    rig.apply(rig.onboarding(d));
    rig.show();
    auto* scroll = rig.frame->findChild<QScrollArea*>("stepScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    rig.model->goBack();
    rig.settle();
    ASSERT_EQ(rig.model->screen(), OnboardingScreen::welcomeRole);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    // The viewport never takes the focus.
    EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(scroll->viewport()->focusPolicy(), Qt::NoFocus);
}

TEST(OnboardingView, StepChangesSlideAndFadeUnlessMotionIsReduced) {
    FrameRig rig;
    rig.openValidation();
    rig.show();
    EXPECT_EQ(rig.frame->stepTransition(), nullptr);  // the first step comes without one

    rig.model->goBack();
    test_support::processPostedEvents();
    QVariantAnimation* transition = rig.frame->stepTransition();
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->duration(), OnboardingView::transitionMilliseconds);
    EXPECT_EQ(transition->duration(), 180);
    EXPECT_EQ(transition->easingCurve().type(), QEasingCurve::OutCubic);
    transition->setCurrentTime(transition->duration());  // the end, without waiting for it
    EXPECT_EQ(rig.frame->stepTransition(), nullptr);
    EXPECT_EQ(rig.frame->stepView()->graphicsEffect(), nullptr);

    rig.accessibility->setReduceMotion(true);
    rig.model->goBack();
    test_support::processPostedEvents();
    EXPECT_EQ(rig.frame->stepTransition(), nullptr);
    EXPECT_EQ(rig.frame->stepView()->graphicsEffect(), nullptr);
    EXPECT_EQ(rig.frame->stepTitle()->text(), "Cámara");
}

}  // namespace
}  // namespace veltrin
