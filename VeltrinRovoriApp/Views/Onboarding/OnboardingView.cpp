#include "VeltrinRovoriApp/Views/Onboarding/OnboardingView.hpp"

#include "Toolkit/PrintfFormat.hpp"
#include "VeltrinRovoriApp/RuntimeErrorDescription.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ReadyInputControlPresentation.hpp"

#include <QApplication>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "VeltrinRovoriApp/Views/Onboarding/OnboardingStepViews.hpp"
#include "VeltrinRovoriApp/Views/Shared/BusySpinner.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

OnboardingFrameReading OnboardingFrameReading::of(const AppModel& model) {
    const auto& snapshot = model.snapshot();
    return {model.screen(),
            model.isBusy(),
            model.draft().has_value(),
            model.draft() ? model.draft()->role : std::nullopt,
            model.presentedError(),
            model.onboardingRuntimeError(),
            model.canActivateInputControl(),
            snapshot ? snapshot->controlPreparation : InputControlPreparationState::disabled()};
}

std::string OnboardingViewPresentation::stepTitleOf(OnboardingScreen screen) {
    switch (screen) {
        case OnboardingScreen::welcomeRole: return "Bienvenida y rol";
        case OnboardingScreen::connection: return "Conectar los equipos";
        case OnboardingScreen::camera: return "Cámara";
        case OnboardingScreen::calibration: return "Calibración";
        case OnboardingScreen::validation: return "Validación rápida";
        case OnboardingScreen::ready: return "Listo";
    }
    return {};
}

OnboardingViewPresentation OnboardingViewPresentation::of(const OnboardingFrameReading& r) {
    OnboardingViewPresentation p;
    p.screen = r.screen;
    p.stepTitle = stepTitleOf(r.screen);
    p.stepPosition = rawValue(r.screen) + 1;
    p.stepCounter = printfFormat("Paso %d de %d", p.stepPosition, stepCount);
    const bool ready = r.screen == OnboardingScreen::ready;
    if (r.presentedError && !ready) p.actionError = InlineErrorView{*r.presentedError, "No se pudo completar la acción"};
    if (r.runtimeError) p.runtimeError = InlineErrorView{runtimeErrorDescription(*r.runtimeError), "Veltrin necesita atención"};
    p.backEnabled = r.screen != OnboardingScreen::welcomeRole && !r.isBusy;
    p.busyIndicatorShown = r.isBusy;
    p.cancelEnabled = !r.isBusy && r.hasDraft;
    p.startControlShown = ready;
    p.startControlEnabled = ready && r.canActivateInputControl;
    p.startControlTitle = ReadyInputControlPresentation(r.preparation, r.role).actionTitle;
    return p;
}


namespace {

// How far a step slides in and out.
constexpr int slideDistance = 28;

}  // namespace

OnboardingView::OnboardingView(std::shared_ptr<AppModel> model, std::shared_ptr<AccessibilitySettings> accessibility,
                               QWidget* parent, OnboardingStepViewFactory stepViews)
    : QWidget(parent),
      model_(std::move(model)),
      accessibility_(accessibility ? std::move(accessibility) : std::make_shared<InMemoryAccessibilitySettings>()),
      stepViews_(stepViews ? std::move(stepViews) : OnboardingStepViewFactory(makeOnboardingStepView)),
      counter_(plainLabel(this, TextStyle::calloutSecondary)),
      progress_(new QProgressBar(this)),
      column_(new QWidget),
      columnLayout_(new QVBoxLayout(column_)),
      actionError_(nullptr),
      runtimeError_(nullptr),
      // The footer's controls join the window after the step, so assistive technology reads
      // them after it, as they are seen.
      back_(new QPushButton),
      busy_(new BusySpinner(nullptr)),
      cancel_(new QPushButton),
      startControl_(new QPushButton),
      keyboard_(this),
      refresh_(model_, this, [this] { refresh(); }) {
    using P = OnboardingViewPresentation;
    setObjectName("OnboardingView");
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);

    // The progress header.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(28, 16, 28, 16);
    header->setSpacing(8);
    auto* firstLine = new QHBoxLayout;
    auto* heading = plainLabel(this, TextStyle::medium);
    heading->setWordWrap(false);
    heading->setText(P::header);
    counter_->setObjectName("stepCounter");
    counter_->setWordWrap(false);
    firstLine->addWidget(heading, 0, Qt::AlignBaseline);
    firstLine->addStretch(1);
    firstLine->addWidget(counter_, 0, Qt::AlignBaseline);
    header->addLayout(firstLine);
    setAccessibleValue(progress_, "");
    progress_->setRange(0, P::stepCount);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(P::progressLabel);
    header->addWidget(progress_);
    whole->addLayout(header);
    whole->addWidget(divider(this));

    // A failure shows above the step, where it is seen whatever the step's scroll position.
    auto* errors = new QWidget(this);
    errors->setObjectName("frameErrors");
    auto* errorColumn = new QVBoxLayout(errors);
    errorColumn->setContentsMargins(28, 12, 28, 0);
    errorColumn->setSpacing(8);
    errorColumn->addWidget(actionError_.widget());
    errorColumn->addWidget(runtimeError_.widget());
    actionError_.widget()->hide();
    runtimeError_.widget()->hide();
    whole->addWidget(errors);

    // The step column, at most 620 wide, centred in the scrolling area.
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setObjectName("stepScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport itself never takes the focus: a control that disappears leaves it to the step.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setFocusPolicy(Qt::NoFocus);
    auto* scrolled = new QWidget;
    auto* centring = new QHBoxLayout(scrolled);
    centring->setContentsMargins(40, 30, 40, 30);
    centring->addStretch(1);
    column_->setMaximumWidth(620);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(22);
    columnLayout_->addStretch(1);
    actionError_.widget()->setObjectName("actionError");
    runtimeError_.widget()->setObjectName("runtimeError");
    centring->addWidget(column_, 100);
    centring->addStretch(1);
    scroll->setWidget(scrolled);
    whole->addWidget(scroll, 1);
    whole->addWidget(divider(this));

    // The footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(28, 14, 28, 14);
    footer->setSpacing(12);
    back_->setObjectName("back");
    back_->setText(QString::fromStdString(buttonTitle(P::backTitle)));
    setButtonSymbol(back_, P::backSymbol);
    back_->setAccessibleDescription(P::backHint);
    busy_->setObjectName("busy");
    busy_->setAccessibleName(P::busyLabel);
    cancel_->setObjectName("cancel");
    cancel_->setText(QString::fromStdString(buttonTitle(P::cancelTitle)));
    cancel_->setAccessibleDescription(P::cancelHint);
    markCancelAction(cancel_);
    startControl_->setObjectName("startControl");
    setButtonSymbol(startControl_, P::startControlSymbol);
    startControl_->setAccessibleDescription(P::startControlHint);
    markDefaultAction(startControl_);
    footer->addWidget(back_);
    footer->addStretch(1);
    footer->addWidget(busy_);
    footer->addWidget(cancel_);
    footer->addWidget(startControl_);
    whole->addLayout(footer);

    // A control that is disabled or hidden while it has the focus (a pressed button while its
    // action runs) hands it to the next in the window's chain, past this view to the window's
    // menu; the focus stays in the step instead, on its title.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!old || !now || !isVisible() || !isAncestorOf(old) || isAncestorOf(now) || now->window() != window()) return;
        if (old->isEnabled() && old->isVisible()) return;
        if (title_) title_->setFocus(Qt::OtherFocusReason);
    });
    QObject::connect(back_, &QPushButton::clicked, this, [this] { model_->goBack(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancelOnboarding(); });
    QObject::connect(startControl_, &QPushButton::clicked, this, [this] {
        // Checked again when pressed: the button may show a state the model has left.
        if (model_->canActivateInputControl()) model_->activateInputControl();
    });
    refresh();
}

OnboardingView::~OnboardingView() = default;

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the wizard appears (not when its window comes back from the taskbar).
    if (event->spontaneous()) return;
    shownOnce_ = true;
    if (title_) title_->setFocus(Qt::OtherFocusReason);
}

void OnboardingView::refresh() {
    shown_ = OnboardingViewPresentation::of(*model_);
    if (stepScreen_ != shown_.screen) {
        const bool first = !stepScreen_.has_value();
        stepScreen_ = shown_.screen;
        // A change made before the wizard is on screen shows no slide: nobody would see it.
        replaceStep(!first && isVisible() && !accessibility_->reduceMotion());
    }

    setTextIfChanged(counter_, shown_.stepCounter);
    if (progress_->value() != shown_.stepPosition) progress_->setValue(shown_.stepPosition);
    setAccessibleValue(progress_, shown_.stepCounter);

    actionError_.widget()->setVisible(shown_.actionError.has_value());
    if (shown_.actionError) actionError_.update(*shown_.actionError);
    runtimeError_.widget()->setVisible(shown_.runtimeError.has_value());
    if (shown_.runtimeError) runtimeError_.update(*shown_.runtimeError);

    back_->setEnabled(shown_.backEnabled);
    busy_->setVisible(shown_.busyIndicatorShown);
    cancel_->setEnabled(shown_.cancelEnabled);
    startControl_->setVisible(shown_.startControlShown);
    startControl_->setEnabled(shown_.startControlEnabled);
    const QString startTitle = QString::fromStdString(buttonTitle(shown_.startControlTitle));
    if (startControl_->text() != startTitle) startControl_->setText(startTitle);
}

void OnboardingView::replaceStep(bool animated) {
    QPixmap previous;
    QRect previousGeometry;
    if (stepView_ && animated && isVisible()) {
        previous = stepView_->grab();
        previousGeometry = stepView_->geometry();
    }
    // No control of the old step keeps the focus; the new title takes it once laid out.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    if (transition_) {
        // Stopping never finishes it: what it moved is put back here.
        transition_->stop();
        delete transition_;
        transition_ = nullptr;
        delete leaving_.data();
    }
    delete title_;
    delete stepView_;

    installViewAccessibility();
    title_ = plainLabel(column_, TextStyle::bodySecondary);
    markHeading(title_);
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setObjectName("stepTitle");
    title_->setText(QString::fromStdString(shown_.stepTitle));
    title_->setAccessibleName(QString::fromStdString(shown_.stepTitle));
    title_->setFocusPolicy(Qt::StrongFocus);
    stepView_ = stepViews_(shown_.screen, model_, accessibility_, column_);
    columnLayout_->insertWidget(0, title_);
    columnLayout_->insertWidget(1, stepView_);
    // A new step opens at its top, not at the old step's scroll position.
    scroll_->verticalScrollBar()->setValue(0);

    if (shownOnce_) {
        const std::uint64_t request = ++focusRequest_;
        QTimer::singleShot(0, this, [this, request, title = QPointer<QLabel>(title_)] {
            if (request == focusRequest_ && title) title->setFocus(Qt::OtherFocusReason);
        });
    }
    if (animated) animateStepChange(previous, previousGeometry);
}

void OnboardingView::animateStepChange(const QPixmap& previous, const QRect& previousGeometry) {
    // The old step leaves as a picture sliding towards the leading edge while fading out;
    // the new one comes in from the trailing edge while fading in.
    QPointer<QLabel> leaving;
    QPointer<QGraphicsOpacityEffect> leavingOpacity;
    if (!previous.isNull()) {
        leaving = leaving_ = new QLabel(column_);
        leaving->setPixmap(previous);
        leaving->setGeometry(previousGeometry);
        leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        leavingOpacity = new QGraphicsOpacityEffect(leaving);
        leaving->setGraphicsEffect(leavingOpacity);
        leaving->show();
        leaving->raise();
    }
    QPointer<QWidget> entering = stepView_;
    QPointer<QGraphicsOpacityEffect> enteringOpacity = new QGraphicsOpacityEffect(stepView_);
    enteringOpacity->setOpacity(0);
    stepView_->setGraphicsEffect(enteringOpacity);
    stepView_->setContentsMargins(slideDistance, 0, 0, 0);

    transition_ = new QVariantAnimation(this);
    transition_->setStartValue(0.0);
    transition_->setEndValue(1.0);
    transition_->setDuration(transitionMilliseconds);
    transition_->setEasingCurve(QEasingCurve::OutCubic);
    const QPoint leavingOrigin = previousGeometry.topLeft();
    QObject::connect(transition_, &QVariantAnimation::valueChanged, this, [=](const QVariant& value) {
        const double t = value.toDouble();
        if (leaving) {
            leavingOpacity->setOpacity(1 - t);
            leaving->move(leavingOrigin - QPoint(static_cast<int>(slideDistance * t), 0));
        }
        if (entering) {
            enteringOpacity->setOpacity(t);
            entering->setContentsMargins(static_cast<int>(slideDistance * (1 - t)), 0, 0, 0);
        }
    });
    QObject::connect(transition_, &QVariantAnimation::finished, this, [this, leaving, entering] {
        delete leaving.data();
        if (entering) {
            entering->setGraphicsEffect(nullptr);
            entering->setContentsMargins(0, 0, 0, 0);
        }
        transition_->deleteLater();
        transition_ = nullptr;
    });
    transition_->start();
}

}  // namespace veltrin
