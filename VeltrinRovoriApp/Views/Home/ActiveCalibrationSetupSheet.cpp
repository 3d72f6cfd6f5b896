#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationSetupSheet.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Home/HomeScreenFrame.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutEditor.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"

namespace veltrin {

bool RecalibrationLayoutEdit::pendingChanged(const std::optional<CalibrationLayout>& pending) {
    if (pending == seenPending) return false;
    seenPending = pending;
    if (!pending) return false;  // the sheet is closing
    layout = *pending;
    return true;
}

StepIntroduction ActiveCalibrationSetupSheet::introduction() {
    return {"Recalibración", "Confirma pantallas y cámara",
            "Veltrin colocará puntos reales por toda la superficie detectada antes de medir el teclado."};
}

ActiveCalibrationSetupSheet::ActiveCalibrationSetupSheet(std::shared_ptr<AppModel> model,
                                                         std::shared_ptr<AccessibilitySettings> accessibility,
                                                         CalibrationLayout layout, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      accessibility_(std::move(accessibility)),
      edit_(RecalibrationLayoutEdit::starting(std::move(layout))),
      introduction_(this),
      error_(this) {
    setObjectName("ActiveCalibrationSetupSheet");
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    const HomeScreenFrame frame = HomeScreenFrame::make(this, QMargins(32, 32, 32, 32), 22, maximumContentWidth);
    content_ = frame.content;
    frame.column->addWidget(introduction_.widget());
    introduction_.update(introduction());

    editor_ = new DisplayLayoutEditor(
        edit_.layout, [this](const CalibrationLayout& edited) { edit_.layout = edited; }, frame.content);
    frame.column->addWidget(editor_);
    frame.column->addWidget(error_.widget());

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    cancel_ = new QPushButton("Cancelar", frame.content);
    cancel_->setAutoDefault(false);
    cancel_->setObjectName("RecalibrationCancel");
    redetect_ = makeStepButton(frame.content, "Detectar de nuevo", "arrow.clockwise", StepButtonStyle::bordered);
    redetect_->setObjectName("RecalibrationRedetect");
    confirm_ = makeStepButton(frame.content, "Calibrar con esta disposición", "scope",
                              StepButtonStyle::borderedProminent);
    confirm_->setObjectName("RecalibrationConfirm");
    // The dialog's own keys: Return presses the default button while it is enabled, Escape
    // is a dismissal and so the cancel button's action.
    confirm_->setDefault(true);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    buttons->addWidget(redetect_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);
    frame.column->addLayout(buttons);
    frame.column->addStretch(1);

    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(redetect_, &QPushButton::clicked, this, [this] { model_->refreshRecalibrationLayout(); });
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    refresh();
}

ActiveCalibrationSetupSheet::~ActiveCalibrationSetupSheet() = default;

void ActiveCalibrationSetupSheet::refresh() {
    if (edit_.pendingChanged(model_->pendingRecalibrationLayout())) editor_->setBoundLayout(edit_.layout);
    const bool enabled = !model_->isBusy();
    cancel_->setEnabled(enabled);
    redetect_->setEnabled(enabled);
    confirm_->setEnabled(enabled);
    const std::optional<std::string>& failure = model_->homeActionError();
    if (failure) error_.update({*failure, errorTitle});
    error_.widget()->setVisible(failure.has_value());
}

void ActiveCalibrationSetupSheet::cancel() {
    if (model_->isBusy()) return;
    model_->setPendingRecalibrationLayout(std::nullopt);
    QDialog::reject();
}

void ActiveCalibrationSetupSheet::confirm() {
    const bool screenReader = accessibility_ && accessibility_->screenReaderEnabled();
    model_->confirmRecalibration(edit_.layout, screenReader);
}

void ActiveCalibrationSetupSheet::reject() { cancel(); }

}  // namespace veltrin
