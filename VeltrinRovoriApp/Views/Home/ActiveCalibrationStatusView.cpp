#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationStatusView.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"
#include "VeltrinRovoriApp/Views/Shared/SectionHeader.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

StatusRow ActiveCalibrationStatusView::waitingRow() {
    return {"Fase actual", "Preparando cámara", "Veltrin espera la primera muestra válida de la sesión existente.",
            "video", true};
}

ActiveCalibrationStatusView::ActiveCalibrationStatusView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      waiting_(this),
      block_(this, [this](const std::string& id) { model_->confirmCalibrationTarget(id); }) {
    setObjectName("ActiveCalibrationStatusView");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(sectionHeader(this, header));
    waiting_.update(waitingRow());
    stack->addWidget(waiting_.widget());
    // The wizard's closing note belongs to its step; this panel states its own rule below.
    for (QLabel* label : block_.widget()->findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(CalibrationProgressBlock::completionNote)) label->hide();
    }
    stack->addWidget(block_.widget());
    auto* note = plainLabel(this, TextStyle::calloutSecondary);
    note->setText(QString::fromUtf8(explanation));
    stack->addWidget(note);
    cancel_ = makeStepButton(this, "Cancelar recalibración", "xmark", StepButtonStyle::bordered, false, cancelHint);
    cancel_->setObjectName("CancelRecalibration");
    markCancelAction(cancel_);
    stack->addWidget(cancel_, 0, Qt::AlignLeft);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    update(std::nullopt);
}

void ActiveCalibrationStatusView::update(const std::optional<CalibrationSession::Progress>& progress) {
    waiting_.widget()->setVisible(!progress.has_value());
    block_.widget()->setVisible(progress.has_value());
    if (progress) block_.update(CalibrationProgressBlock::of(*progress), model_->isBusy());
    cancel_->setEnabled(model_->canCancelActiveCalibration());
}

void ActiveCalibrationStatusView::cancel() {
    // The button may still show enabled after cancelling stopped being possible.
    if (model_->canCancelActiveCalibration()) model_->cancelActiveCalibration();
}

}  // namespace veltrin
