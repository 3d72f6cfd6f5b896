#include "VeltrinRovoriApp/Views/RootView.hpp"

#include <QDialog>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/Views/Home/HomeView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/OnboardingView.hpp"
#include "VeltrinRovoriApp/Views/Shared/BusySpinner.hpp"
#include "VeltrinRovoriApp/Views/Settings/ForgetThisComputerConfirmation.hpp"
#include "VeltrinRovoriApp/Views/Settings/SettingsView.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"
#include "VeltrinRovoriApp/Views/StartupProblemView.hpp"

namespace veltrin {

namespace {

RootContent launchState(std::string title, std::string message) {
    return {RootContent::Kind::launchState, std::move(title), std::move(message), std::nullopt};
}

RootContent activeContent(HomeRoute route, std::uint64_t diagnosticsRequestID) {
    switch (route) {
        case HomeRoute::overview: return {RootContent::Kind::home, {}, {}, std::nullopt};
        case HomeRoute::diagnostics: return {RootContent::Kind::home, {}, {}, diagnosticsRequestID};
        case HomeRoute::settings: return {RootContent::Kind::settings, {}, {}, std::nullopt};
    }
    return {RootContent::Kind::home, {}, {}, std::nullopt};
}

}  // namespace

RootContent RootContent::decide(const std::optional<RuntimeSnapshot>& snapshot, bool hasDraft, HomeRoute route,
                                std::uint64_t diagnosticsRequestID) {
    if (!snapshot) return launchState("Iniciando Veltrin", "Comprobando la configuración de este equipo.");
    switch (snapshot->lifecycle) {
        case RuntimeLifecycle::onboarding:
            if (!hasDraft) {
                return launchState("Preparando la configuración", "Veltrin está recuperando el progreso guardado.");
            }
            return {Kind::onboarding, {}, {}, std::nullopt};
        case RuntimeLifecycle::measuring: return activeContent(route, diagnosticsRequestID);
        case RuntimeLifecycle::calibrating:
            if (hasDraft) return {Kind::onboarding, {}, {}, std::nullopt};
            return activeContent(route, diagnosticsRequestID);
        case RuntimeLifecycle::paused: return activeContent(route, diagnosticsRequestID);
        case RuntimeLifecycle::stopping:
            return launchState("Cerrando Veltrin", "Se están cerrando de forma segura la cámara, la red y el diario.");
    }
    return launchState("Iniciando Veltrin", "Comprobando la configuración de este equipo.");
}

RootViewPresentation RootViewPresentation::of(const AppModel& model) {
    if (const auto& problem = model.startupProblem()) {
        return {SimulationBanner{model.inputAuthorityPresentation(), model.draft().has_value()},
                RootContent{RootContent::Kind::startupProblem, problem->title(), problem->message(), std::nullopt},
                false};
    }
    return {SimulationBanner{model.inputAuthorityPresentation(), model.draft().has_value()},
            RootContent::decide(model.snapshot(), model.draft().has_value(), model.homeRoute(),
                                model.diagnosticsRequestID()),
            model.isForgetConfirmationPresented()};
}

RootView::RootView(std::shared_ptr<AppModel> model, QWidget* parent) : RootView(std::move(model), nullptr, parent) {}

RootView::RootView(std::shared_ptr<AppModel> model, std::shared_ptr<AccessibilitySettings> accessibility,
                   QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      accessibility_(accessibility ? std::move(accessibility) : std::make_shared<InMemoryAccessibilitySettings>()),
      banner_(this) {
    setObjectName("RootView");
    setMinimumSize(minimumWidth, minimumHeight);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(banner_.widget());

    content_ = new QStackedWidget(this);
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stack->addWidget(content_, 1);

    launchState_ = new QWidget(content_);
    launchState_->setObjectName("LaunchStateView");
    auto* launch = new QVBoxLayout(launchState_);
    launch->setContentsMargins(40, 40, 40, 40);
    launch->setSpacing(14);
    launch->addStretch(1);
    auto* spinner = new BusySpinner(launchState_, 32);
    launchTitle_ = plainLabel(launchState_, TextStyle::title2Semibold);
    launchTitle_->setAlignment(Qt::AlignHCenter);
    launchMessage_ = plainLabel(launchState_, TextStyle::bodySecondary);
    launchMessage_->setAlignment(Qt::AlignHCenter);
    launch->addWidget(spinner, 0, Qt::AlignHCenter);
    // The whole width, text centred: a wrapped label placed by alignment keeps the height of
    // its first line and cuts the rest.
    launch->addWidget(launchTitle_);
    launch->addWidget(launchMessage_);
    launch->addStretch(1);
    combineChildren(launchState_, {spinner, launchTitle_, launchMessage_});

    // The other pages and the forget sheet are made the first time they are needed: the first
    // window shows the launch state alone, and hidden pages cost its layout nothing.
    content_->addWidget(launchState_);

    observerID_ = model_->addObserver([self = QPointer<RootView>(this)](AppModelProperty) {
        if (self) self->scheduleRefresh();
    });
    refresh();
}

RootView::~RootView() { model_->removeObserver(observerID_); }

OnboardingView* RootView::onboardingView() {
    if (!onboarding_) {
        onboarding_ = new OnboardingView(model_, accessibility_, content_);
        content_->addWidget(onboarding_);
    }
    return onboarding_;
}

HomeView* RootView::homeView() {
    if (!home_) {
        home_ = new HomeView(model_, accessibility_, content_);
        content_->addWidget(home_);
    }
    return home_;
}

SettingsView* RootView::settings() {
    if (!settings_) {
        settings_ = new SettingsView(model_, content_);
        content_->addWidget(settings_);
    }
    return settings_;
}

StartupProblemView* RootView::startupProblemView() {
    if (!startupProblem_) {
        startupProblem_ = new StartupProblemView(model_, content_);
        content_->addWidget(startupProblem_);
    }
    return startupProblem_;
}

QDialog* RootView::forgetSheet() {
    if (!forgetSheet_) {
        forgetSheet_ = new ForgetThisComputerConfirmation(model_, this);
        forgetSheet_->setWindowModality(Qt::WindowModal);
        // Dismissing the sheet only ever clears the model's flag; only the model opens it.
        QObject::connect(forgetSheet_, &QDialog::finished, this, [this](int) {
            if (model_->isForgetConfirmationPresented()) model_->setForgetConfirmationPresented(false);
        });
    }
    return forgetSheet_;
}

void RootView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void RootView::refresh() {
    refreshPending_ = false;
    ++refreshCount_;
    shown_ = RootViewPresentation::of(*model_);
    banner_.update(shown_.banner);
    // A start that stopped at a problem has no input state to tell of: the page says it all.
    banner_.widget()->setVisible(shown_.content.kind != RootContent::Kind::startupProblem);

    const RootContent& content = shown_.content;
    switch (content.kind) {
        case RootContent::Kind::launchState:
            setTextIfChanged(launchTitle_, content.title);
            setTextIfChanged(launchMessage_, content.message);
            setAccessibleNameIfChanged(launchState_, content.title + ". " + content.message);
            content_->setCurrentWidget(launchState_);
            break;
        case RootContent::Kind::onboarding: content_->setCurrentWidget(onboardingView()); break;
        case RootContent::Kind::home:
            homeView()->setDiagnosticsRequestID(content.diagnosticsRequestID);
            content_->setCurrentWidget(home_);
            break;
        case RootContent::Kind::settings:
            settings()->refresh();
            content_->setCurrentWidget(settings_);
            break;
        case RootContent::Kind::startupProblem:
            startupProblemView()->refresh();
            content_->setCurrentWidget(startupProblem_);
            break;
    }

    if (shown_.isForgetConfirmationPresented && !forgetSheet()->isVisible()) {
        forgetSheet_->open();
    } else if (!shown_.isForgetConfirmationPresented && forgetSheet_ && forgetSheet_->isVisible()) {
        forgetSheet_->hide();
    }
}

}  // namespace veltrin
