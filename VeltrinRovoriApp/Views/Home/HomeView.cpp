#include "VeltrinRovoriApp/Views/Home/HomeView.hpp"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/BusySpinner.hpp"
#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationSetupSheet.hpp"
#include "VeltrinRovoriApp/Views/Shared/QueuedModelRefresh.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

const RuntimeSnapshot& currentSnapshot(const AppModel& model) {
    static const RuntimeSnapshot none;
    return model.snapshot() ? *model.snapshot() : none;
}

QWidget* makeWaitingState(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("HomeWaitingState");
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(40, 40, 40, 40);
    auto* stack = new QWidget(page);
    stack->setMaximumWidth(620);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* spinner = new BusySpinner(stack, 32);
    spinner->setAccessibleName(QString::fromUtf8(HomeView::waitingAccessibilityLabel));
    auto* title = plainLabel(stack, TextStyle::title2Semibold);
    title->setText(QString::fromUtf8(HomeView::waitingTitle));
    auto* message = plainLabel(stack, TextStyle::bodySecondary);
    message->setText(QString::fromUtf8(HomeView::waitingMessage));
    column->addWidget(spinner, 0, Qt::AlignLeft);
    column->addWidget(title);
    column->addWidget(message);
    outer->addWidget(stack, 0, Qt::AlignLeft | Qt::AlignTop);
    outer->addStretch(1);
    return page;
}

}  // namespace

HostHomeScreen hostHomeScreen(const AppModel& model, const HostHomePresentation& presentation,
                              std::optional<std::uint64_t> diagnosticsRequestID) {
    const RuntimeSnapshot& s = currentSnapshot(model);
    return {presentation,
            s.lifecycle,
            s.linkUp,
            s.camera,
            model.activeCalibrationProgress(),
            s.diagnostics,
            s.cameraPreview,
            s.lastError,
            diagnosticsRequestID,
            model.homeActionError(),
            model.isBusy(),
            model.canRecalibrate(),
            model.canCancelActiveCalibration(),
            model.snapshot() && model.snapshot()->measurementSessionOpen};
}

SatelliteHomeScreen satelliteHomeScreen(const AppModel& model, const SatelliteHomePresentation& presentation,
                                        std::optional<std::uint64_t> diagnosticsRequestID) {
    const RuntimeSnapshot& s = currentSnapshot(model);
    return {presentation,
            s.lifecycle,
            model.activeCalibrationProgress(),
            s.diagnostics,
            s.cameraPreview,
            s.lastError,
            diagnosticsRequestID,
            model.homeActionError(),
            model.canRecalibrate(),
            model.isBusy(),
            model.canCancelActiveCalibration()};
}

HomeView::HomeView(std::shared_ptr<AppModel> model, std::shared_ptr<AccessibilitySettings> accessibility,
                   QWidget* parent)
    : QWidget(parent), model_(std::move(model)), accessibility_(std::move(accessibility)) {
    setObjectName("HomeView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);
    waiting_ = makeWaitingState(stack_);
    stack_->addWidget(waiting_);
    modelRefresh_ = std::make_unique<QueuedModelRefresh>(model_, this, [this] { refresh(); });
    refresh();
}

HomeView::~HomeView() = default;

HostHomeView* HomeView::hostScreen() const { return stack_->currentWidget() == host_ ? host_ : nullptr; }

SatelliteHomeView* HomeView::satelliteScreen() const {
    return stack_->currentWidget() == satellite_ ? satellite_ : nullptr;
}

ActiveCalibrationSetupSheet* HomeView::recalibrationSheet() const { return sheet_.data(); }

void HomeView::setDiagnosticsRequestID(std::optional<std::uint64_t> id) {
    if (id == diagnosticsRequestID_) return;
    diagnosticsRequestID_ = id;
    refresh();
}

void HomeView::refresh() {
    const std::optional<RoleHomePresentation> presentation = model_->roleHomePresentation();
    if (model_->snapshot() && presentation) {
        showScreen(*presentation);
    } else {
        stack_->setCurrentWidget(waiting_);
    }
    followPendingLayout();
}

void HomeView::showScreen(const RoleHomePresentation& presentation) {
    if (const HostHomePresentation* host = presentation.host()) {
        if (host_ == nullptr) {
            delete satellite_;
            satellite_ = nullptr;
            host_ = new HostHomeView(model_, stack_);
            stack_->addWidget(host_);
            ++screensBuilt_;
        }
        host_->update(hostHomeScreen(*model_, *host, diagnosticsRequestID_));
        stack_->setCurrentWidget(host_);
        return;
    }
    const SatelliteHomePresentation& satellite = *presentation.satellite();
    if (satellite_ == nullptr) {
        delete host_;
        host_ = nullptr;
        satellite_ = new SatelliteHomeView(model_, stack_);
        stack_->addWidget(satellite_);
        ++screensBuilt_;
    }
    satellite_->update(satelliteHomeScreen(*model_, satellite, diagnosticsRequestID_));
    stack_->setCurrentWidget(satellite_);
}

void HomeView::followPendingLayout() {
    const std::optional<CalibrationLayout>& pending = model_->pendingRecalibrationLayout();
    if (!pending) {
        if (sheet_) {
            sheet_->hide();
            sheet_->deleteLater();
            sheet_ = nullptr;
        }
        return;
    }
    if (!sheet_) {
        sheet_ = new ActiveCalibrationSetupSheet(model_, accessibility_, *pending, this);
        sheet_->open();
        return;
    }
    sheet_->refresh();
    if (!sheet_->isVisible()) sheet_->open();
}

}  // namespace veltrin
