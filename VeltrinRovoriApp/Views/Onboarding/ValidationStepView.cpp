#include "VeltrinRovoriApp/Views/Onboarding/ValidationStepView.hpp"

#include <algorithm>
#include <cmath>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

std::array<ValidationFractionRow, 3> fractionRows(const LocalDiagnostics& d) {
    return {{{"mis-pantallas", "Mira tus monitores", d.myScreensFraction},
             {"neutro", "Mira el teclado", d.neutralFraction},
             {"no-mis-pantallas", "Mira fuera de tus monitores", d.notMyScreensFraction}}};
}

}  // namespace

std::string ValidationFractionRow::percentageText() const { return ValidationStepPresentation::percentage(value); }

double ValidationFractionRow::barValue() const {
    if (!(value > 0)) return 0;
    return std::min(value, 1.0);
}

std::string ValidationStepPresentation::percentage(double x) {
    // Also NaN lands here: converting it to an integer would be undefined.
    if (!(x > 0)) return "0 %";
    const long whole = std::lround(std::min(x, 1.0) * 100);
    return std::to_string(whole) + " %";
}

bool ValidationStepPresentation::liveEvidence(const LocalDiagnostics& d) {
    return d.confidence > 0 || d.myScreensFraction > 0 || d.neutralFraction > 0 || d.notMyScreensFraction > 0;
}

std::string ValidationStepPresentation::detectedClass(const LocalDiagnostics& d) {
    // A fraction that is not a number never wins, not even from the first place.
    const auto rank = [](double value) { return std::isnan(value) ? -HUGE_VAL : value; };
    const auto rows = fractionRows(d);
    const ValidationFractionRow* best = &rows.front();
    for (const auto& row : rows) {
        if (rank(row.value) > rank(best->value)) best = &row;
    }
    return best->title;
}

ValidationStepPresentation ValidationStepPresentation::of(const LocalDiagnostics& d, bool isBusy) {
    ValidationStepPresentation p;
    p.introduction = {"Validación informativa", "Comprueba las tres clases en directo",
                      "Mira primero tus monitores, luego el teclado y por último fuera de tus pantallas."};
    p.hasLiveEvidence = liveEvidence(d);
    p.currentClass = detectedClass(d);
    p.rows = fractionRows(d);
    p.confidence = {"Confianza de la muestra", percentage(d.confidence),
                    "Este dato es informativo y no introduce un umbral oculto para continuar.", "waveform.path.ecg",
                    false};
    p.buttonEnabled = !isBusy;
    return p;
}

ValidationStepPresentation ValidationStepPresentation::of(const AppModel& model) {
    return of(model.snapshot() ? model.snapshot()->diagnostics : LocalDiagnostics::empty(), model.isBusy());
}


ValidationStepView::ValidationStepView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      introduction_(this),
      liveClass_(new QWidget(this)),
      emptyState_(this),
      confidence_(this),
      button_(new QPushButton(this)),
      refresh_(model_, this, [this] { refresh(); }) {
    setObjectName("ValidationStepView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(introduction_.widget());

    auto* live = new QVBoxLayout(liveClass_);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(8);
    auto* caption = plainLabel(liveClass_, TextStyle::calloutSecondary);
    caption->setText("Clase detectada ahora");
    currentClass_ = plainLabel(liveClass_, TextStyle::body);
    QFont classFont = currentClass_->font();
    classFont.setPixelSize(26);
    classFont.setWeight(QFont::DemiBold);
    currentClass_->setFont(classFont);
    live->addWidget(caption);
    live->addWidget(currentClass_);
    column->addWidget(liveClass_);
    column->addWidget(emptyState_.widget());

    auto* rows = new QVBoxLayout;
    rows->setSpacing(14);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) rows->addWidget(divider(this));
        auto* row = new QWidget(this);
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(7);
        auto* line = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        RowWidgets& w = rows_[i];
        w.title = plainLabel(row, TextStyle::medium);
        w.instruction = plainLabel(row, TextStyle::calloutSecondary);
        texts->addWidget(w.title);
        texts->addWidget(w.instruction);
        w.percentage = plainLabel(row, TextStyle::calloutSecondary);
        w.percentage->setWordWrap(false);
        w.percentage->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addLayout(texts, 1);
        line->addSpacing(12);
        line->addWidget(w.percentage, 0, Qt::AlignTop);
        w.bar = new QProgressBar(row);
        setAccessibleValue(w.bar, "");
        w.bar->setRange(0, barMaximum);
        w.bar->setTextVisible(false);
        stack->addLayout(line);
        stack->addWidget(w.bar);
        rows->addWidget(row);
    }
    column->addLayout(rows);
    column->addWidget(confidence_.widget());

    auto* note = plainLabel(this, TextStyle::calloutSecondary);
    note->setText(
        "Esta validación no es un gate de salida. Sirve para confirmar visualmente que aparecen mis-pantallas, "
        "neutro y no-mis-pantallas.");
    column->addWidget(note);

    button_->setObjectName("acknowledgeValidation");
    button_->setText(QString::fromStdString(buttonTitle(ValidationStepPresentation::buttonTitle)));
    setButtonSymbol(button_, "checkmark");
    button_->setAccessibleDescription(ValidationStepPresentation::buttonHint);
    markDefaultAction(button_);
    column->addWidget(button_, 0, Qt::AlignLeft);
    column->addStretch(1);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { model_->acknowledgeValidation(); });
    refresh();
}

void ValidationStepView::refresh() {
    shown_ = ValidationStepPresentation::of(*model_);
    introduction_.update(shown_.introduction);
    liveClass_->setVisible(shown_.hasLiveEvidence);
    emptyState_.widget()->setVisible(!shown_.hasLiveEvidence);
    emptyState_.update({"Esperando muestras de la cámara",
                        "Mantén la cara visible y mira una de las tres zonas para ver la clasificación.", "eye"});
    setTextIfChanged(currentClass_, shown_.currentClass);
    setAccessibleNameIfChanged(currentClass_, shown_.currentClassAccessibilityLabel());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ValidationFractionRow& row = shown_.rows[i];
        RowWidgets& w = rows_[i];
        setTextIfChanged(w.title, row.title);
        setTextIfChanged(w.instruction, row.instruction);
        setTextIfChanged(w.percentage, row.percentageText());
        const int value = static_cast<int>(std::lround(row.barValue() * barMaximum));
        if (w.bar->value() != value) w.bar->setValue(value);
        setAccessibleNameIfChanged(w.bar, row.title);
        setAccessibleValue(w.bar, row.percentageText());
    }
    confidence_.update(shown_.confidence);
    button_->setEnabled(shown_.buttonEnabled);
}

}  // namespace veltrin
