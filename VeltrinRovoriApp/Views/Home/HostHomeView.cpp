#include "VeltrinRovoriApp/Views/Home/HostHomeView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/RuntimeErrorDescription.hpp"
#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationStatusView.hpp"
#include "VeltrinRovoriApp/Views/Home/HomeScreenFrame.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

std::string HostHomeScreen::authorityMessage() const {
    std::string message = presentation.authority.transition;
    if (presentation.authority.safetyCause) message += " Causa: " + *presentation.authority.safetyCause + ".";
    if (lifecycle == RuntimeLifecycle::calibrating) message += std::string(" ") + calibratingSentence;
    return message;
}

BrandedIntroduction HostHomeScreen::introduction() const {
    return {std::string(phaseTitle(presentation.authority.phase)), presentation.authority.headline(),
            authorityMessage(), 48};
}

std::optional<InlineErrorView> HostHomeScreen::runtimeErrorNotice() const {
    if (!runtimeError) return std::nullopt;
    return InlineErrorView{runtimeErrorDescription(*runtimeError), "Veltrin necesita atención"};
}

std::optional<InlineErrorView> HostHomeScreen::actionErrorNotice() const {
    if (!homeActionError) return std::nullopt;
    return InlineErrorView{*homeActionError, "No se pudo completar la acción"};
}

HealthStatusView HostHomeScreen::health() const {
    return {lifecycle, linkUp, camera, measurementSessionOpen, presentation.systemReady, presentation.authority};
}

PredictionQualityView HostHomeScreen::quality() const { return {presentation.quality}; }

DiagnosticsView HostHomeScreen::diagnosticsPanel() const {
    return {diagnostics, camera.operational, preview, presentation.destination, diagnosticsRequestID};
}

HostHomeView::HostHomeView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      introduction_(this),
      runtimeError_(this),
      actionError_(this),
      health_(this),
      calibration_(new ActiveCalibrationStatusView(model_, this)),
      quality_(this),
      diagnostics_(this) {
    setObjectName("HostHomeView");
    const HomeScreenFrame frame =
        HomeScreenFrame::make(this, QMargins(40, 34, 40, 34), 28, HostHomeScreen::maximumContentWidth);
    QVBoxLayout* column = frame.column;
    column->addWidget(introduction_.widget());
    column->addWidget(runtimeError_.widget());
    column->addWidget(actionError_.widget());
    column->addWidget(divider(frame.content));
    column->addWidget(health_.widget());
    column->addWidget(calibration_);
    column->addWidget(quality_.widget());

    actions_ = new QWidget(frame.content);
    actions_->setObjectName("HostHomeActions");
    auto* row = new QHBoxLayout(actions_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    mark_ = makeStepButton(actions_, HostHomeScreen::markTitle, "xmark.circle", StepButtonStyle::bordered, false,
                           HostHomeScreen::markHint);
    mark_->setObjectName("MarkLastDecisionFalse");
    recalibrate_ = makeStepButton(actions_, HostHomeScreen::recalibrateTitle, "scope", StepButtonStyle::bordered);
    recalibrate_->setObjectName("Recalibrate");
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(recalibrate_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(actions_);
    column->addWidget(divider(frame.content));
    column->addWidget(diagnostics_.widget());
    column->addStretch(1);

    // Each button calls its intent, which checks its own guard again.
    QObject::connect(mark_, &QPushButton::clicked, this, [this] { model_->markLastDecisionFalse(); });
    QObject::connect(recalibrate_, &QPushButton::clicked, this, [this] { model_->recalibrate(); });
}

HostHomeView::~HostHomeView() = default;


void HostHomeView::update(const HostHomeScreen& screen) {
    if (shown_ && *shown_ == screen) return;
    const std::optional<HostHomeScreen> previous = std::move(shown_);
    shown_ = screen;
    // Only the sections whose inputs changed are touched: most snapshots move the diagnostics alone.
    const auto changed = [&](auto member) { return !previous || !((*previous).*member == screen.*member); };
    const bool authorityChanged = changed(&HostHomeScreen::presentation) || changed(&HostHomeScreen::lifecycle);

    if (authorityChanged) introduction_.update(screen.introduction());
    if (changed(&HostHomeScreen::runtimeError)) {
        const auto runtimeNotice = screen.runtimeErrorNotice();
        if (runtimeNotice) runtimeError_.update(*runtimeNotice);
        runtimeError_.widget()->setVisible(runtimeNotice.has_value());
    }
    if (changed(&HostHomeScreen::homeActionError)) {
        const auto actionNotice = screen.actionErrorNotice();
        if (actionNotice) actionError_.update(*actionNotice);
        actionError_.widget()->setVisible(actionNotice.has_value());
    }
    if (authorityChanged || changed(&HostHomeScreen::linkUp) || changed(&HostHomeScreen::camera) ||
        changed(&HostHomeScreen::measurementSessionOpen)) {
        health_.update(screen.health());
    }
    const bool calibrating = screen.showsCalibrationProgress();
    // The progress panel also reads the busy flag and whether cancelling is allowed.
    if (calibrating) calibration_->update(screen.calibrationProgress);
    calibration_->setVisible(calibrating);
    if (changed(&HostHomeScreen::presentation)) quality_.update(screen.quality());

    actions_->setVisible(!calibrating);
    mark_->setEnabled(screen.markEnabled());
    recalibrate_->setEnabled(screen.recalibrateEnabled());
    diagnostics_.update(screen.diagnosticsPanel());
}

}  // namespace veltrin
