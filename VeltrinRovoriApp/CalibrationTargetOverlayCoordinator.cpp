#include "VeltrinRovoriApp/CalibrationTargetOverlayCoordinator.hpp"

#include "Toolkit/Precondition.hpp"

namespace veltrin {

std::shared_ptr<CalibrationTargetOverlayCoordinator> CalibrationTargetOverlayCoordinator::make(
    MainExecutor& executor, std::shared_ptr<CalibrationTargetPanelFactory> panels,
    std::shared_ptr<ScreenParametersNotifier> screens) {
    std::shared_ptr<CalibrationTargetOverlayCoordinator> coordinator(
        new CalibrationTargetOverlayCoordinator(std::move(panels)));
    std::weak_ptr<CalibrationTargetOverlayCoordinator> weak = coordinator;
    MainExecutor* mainExecutor = &executor;
    coordinator->screenParametersObserver_ = screens->observe([weak, mainExecutor] {
        mainExecutor->async([weak, mainExecutor] {
            auto self = weak.lock();
            if (!self) return;
            requirePrecondition(mainExecutor->isCurrent(), "screen changes are told on the main executor");
            if (self->onDisplayTopologyChange) self->onDisplayTopologyChange();
        });
    });
    return coordinator;
}

CalibrationTargetOverlayCoordinator::CalibrationTargetOverlayCoordinator(
    std::shared_ptr<CalibrationTargetPanelFactory> panels)
    : panels_(std::move(panels)) {}

CalibrationTargetOverlayCoordinator::~CalibrationTargetOverlayCoordinator() {
    screenParametersObserver_.reset();
    close();
}

void CalibrationTargetOverlayCoordinator::update(const std::optional<CalibrationSession::Progress>& progress) {
    if (!progress || progress->phase != CalibrationSession::Phase::screens || !progress->target ||
        !progress->target->point) {
        close();
        return;
    }
    const CalibrationTarget& target = *progress->target;
    if (!panel_ || visibleTargetID_ != target.id) {
        close();
        panel_ = panels_->makePanel(CalibrationTargetMarker{progress->targetIndex, progress->targetCount}, panelSize);
        visibleTargetID_ = target.id;
    }
    panel_->setFrameOrigin({target.point->x - panelSize / 2, target.point->y - panelSize / 2});
    panel_->orderFrontRegardless();
}

void CalibrationTargetOverlayCoordinator::close() {
    if (panel_) {
        panel_->close();
        panel_.reset();
    }
    visibleTargetID_.reset();
}

}  // namespace veltrin
