#include "VeltrinRovoriApp/Views/Shared/CalibrationProgressBlock.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "VeltrinRovoriApp/Views/Shared/SpanishNumber.hpp"
#include "VeltrinRovoriApp/Views/Shared/CalibrationPhaseTexts.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

// Negative values, -0 and NaN all become 0, so no text ever reads "-0.0".
double raisedToZero(double value) { return value > 0 ? value : 0.0; }

std::string phaseSymbol(CalibrationSession::Phase phase) {
    switch (phase) {
        case CalibrationSession::Phase::screens: return "display.2";
        case CalibrationSession::Phase::keyboard: return "keyboard";
        case CalibrationSession::Phase::done: return "checkmark";
    }
    return "display.2";
}

}  // namespace

int CalibrationProgressRow::scaledBarValue(double value, double target) {
    if (!(target > 0) || !std::isfinite(target)) return 0;
    const double shown = std::min(target, raisedToZero(value));
    return static_cast<int>(std::lround(shown / target * barScale));
}

CalibrationProgressBlock CalibrationProgressBlock::of(const CalibrationSession::Progress& p) {
    CalibrationProgressBlock block;
    const bool pause = isKeyboardStartPause(p);
    block.phaseRow = StatusRow{"Fase actual", phaseName(p), phaseInstruction(p), phaseSymbol(p.phase),
                               p.phase != CalibrationSession::Phase::done && !pause};
    if (p.awaitingConfirmation && p.confirmationID) {
        block.confirmation =
            pause ? CalibrationConfirmation{"Calibrar teclado", "keyboard",
                                            "Inicia la estabilización y la medición del teclado. Antes de pulsarlo no "
                                            "se recogen muestras.",
                                            *p.confirmationID}
                  : CalibrationConfirmation{"Estoy mirando este punto", "checkmark.circle",
                                            "Inicia la espera de estabilización y la recogida de este punto exacto.",
                                            *p.confirmationID};
    }
    block.showsPause = pause;
    const double secondsTarget = p.target ? p.target->minimumDurationMs / 1000.0 : defaultSecondsTarget;
    const int samplesTarget = p.target ? p.target->minimumSamples : defaultSamplesTarget;
    block.seconds = CalibrationProgressRow{
        "Tiempo válido",
        spanishDecimal(std::min(raisedToZero(p.validSeconds), raisedToZero(secondsTarget)), 1) + " de " +
            spanishDecimal(raisedToZero(secondsTarget), 1) + " segundos",
        CalibrationProgressRow::scaledBarValue(p.validSeconds, secondsTarget)};
    block.samples = CalibrationProgressRow{
        "Muestras válidas",
        std::to_string(std::min(p.validSamples, samplesTarget)) + " de " + std::to_string(samplesTarget) + " muestras",
        CalibrationProgressRow::scaledBarValue(p.validSamples, samplesTarget)};
    return block;
}

CalibrationProgressBlockWidget::CalibrationProgressBlockWidget(QWidget* parent,
                                                               std::function<void(const std::string&)> onConfirm)
    : root_(new QWidget(parent)), phaseRow_(root_), onConfirm_(std::move(onConfirm)) {
    root_->setObjectName("CalibrationProgressBlock");
    auto* stack = new QVBoxLayout(root_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(phaseRow_.widget());

    confirm_ = makeStepButton(root_, "Estoy mirando este punto", "checkmark.circle",
                              StepButtonStyle::borderedProminent, true);
    confirm_->setObjectName("CalibrationConfirmButton");
    QObject::connect(confirm_, &QPushButton::clicked, root_, [this] {
        if (onConfirm_) onConfirm_(confirmationID_);
    });
    stack->addWidget(confirm_, 0, Qt::AlignLeft);

    pause_ = plainLabel(root_, TextStyle::calloutSecondary);
    pause_->setObjectName("CalibrationPauseSentence");
    pause_->setText(QString::fromUtf8(CalibrationProgressBlock::pauseSentence));
    stack->addWidget(pause_);

    rows_ = new QWidget(root_);
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(18);
    secondsRow_ = makeRow(secondsBar_);
    samplesRow_ = makeRow(samplesBar_);
    secondsBar_->setObjectName("CalibrationSecondsBar");
    samplesBar_->setObjectName("CalibrationSamplesBar");
    rows->addWidget(secondsRow_.root);
    rows->addWidget(samplesRow_.root);
    auto* note = plainLabel(rows_, TextStyle::calloutSecondary);
    note->setText(QString::fromUtf8(CalibrationProgressBlock::completionNote));
    rows->addWidget(note);
    stack->addWidget(rows_);
}

CalibrationProgressBlockWidget::RowWidgets CalibrationProgressBlockWidget::makeRow(QProgressBar*& bar) {
    RowWidgets row{new QWidget(rows_), nullptr, nullptr};
    auto* column = new QVBoxLayout(row.root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    auto* line = new QHBoxLayout;
    row.title = plainLabel(row.root, TextStyle::medium);
    row.title->setWordWrap(false);
    row.text = plainLabel(row.root, TextStyle::calloutSecondary);
    row.text->setWordWrap(false);
    QFont digits = row.text->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFixedPitch(true);
    row.text->setFont(digits);
    line->addWidget(row.title);
    line->addStretch(1);
    line->addWidget(row.text);
    column->addLayout(line);
    bar = new QProgressBar(row.root);
    bar->setRange(0, CalibrationProgressRow::barScale);
    bar->setTextVisible(false);
    column->addWidget(bar);
    return row;
}

void CalibrationProgressBlockWidget::updateRow(const RowWidgets& widgets, QProgressBar* bar,
                                               const CalibrationProgressRow& row) {
    setTextIfChanged(widgets.title, row.title);
    setTextIfChanged(widgets.text, row.text);
    if (bar->value() != row.barValue) bar->setValue(row.barValue);
    setAccessibleNameIfChanged(bar, row.title);
    setAccessibleDescriptionIfChanged(bar, row.text);
}

void CalibrationProgressBlockWidget::update(const CalibrationProgressBlock& block, bool isBusy) {
    phaseRow_.update(block.phaseRow);
    confirm_->setVisible(block.confirmation.has_value());
    if (block.confirmation) {
        confirmationID_ = block.confirmation->confirmationID;
        setStepButtonContent(confirm_, block.confirmation->title, block.confirmation->systemImage);
        setAccessibleDescriptionIfChanged(confirm_, block.confirmation->accessibilityHint);
    } else {
        confirmationID_.clear();
    }
    confirm_->setEnabled(!isBusy);
    pause_->setVisible(block.showsPause);
    rows_->setVisible(!block.showsPause);
    updateRow(secondsRow_, secondsBar_, block.seconds);
    updateRow(samplesRow_, samplesBar_, block.samples);
}

}  // namespace veltrin
