#include "VeltrinRovoriApp/Views/Home/PredictionQualityView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "Toolkit/PrintfFormat.hpp"
#include "VeltrinRovoriApp/Views/Shared/SectionHeader.hpp"
#include "VeltrinRovoriApp/Views/Shared/SpanishNumber.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

std::string latencyText(const std::optional<double>& ms) {
    return ms ? printfFormat("%.0f ms", *ms) : std::string("Sin muestras");
}

}  // namespace

EmptyStateView PredictionQualityView::unavailableState() {
    return {"Informe no disponible", "Veltrin todavía no ha podido leer suficientes sesiones del diario.",
            "chart.xyaxis.line"};
}

const GateReport* PredictionQualityView::report() const {
    if (const auto* insufficient = std::get_if<PredictionQualityPresentation::Insufficient>(&quality.value)) {
        return &insufficient->report;
    }
    if (const auto* measured = std::get_if<PredictionQualityPresentation::Measured>(&quality.value)) {
        return &measured->report;
    }
    return nullptr;
}

bool PredictionQualityView::showsInsufficientWarning() const {
    return std::holds_alternative<PredictionQualityPresentation::Insufficient>(quality.value);
}

StatusRow PredictionQualityView::qualityRow(std::string title, std::string value, std::string detail) {
    return {std::move(title), std::move(value), std::move(detail), "chart.xyaxis.line", false};
}

std::array<StatusRow, 5> PredictionQualityView::metricRows(const GateReport& report) {
    return {
        qualityRow("Horas medidas", spanishDecimal(report.hoursMeasured, 2) + " h",
                   "Suma de sesiones medibles cerradas o activas."),
        qualityRow("Cambios no deseados", spanishDecimal(report.unwantedSwitchesPerHour, 2) + "/h",
                   "Objetivo de salida: menos de 1 por hora."),
        qualityRow("Cambios durante tecleo", spanishDecimal(report.switchesDuringTypingPer8Hours, 2) + "/8 h",
                   "Objetivo: aproximadamente cero durante tecleo."),
        qualityRow("Latencia extremo a extremo P50", latencyText(report.latencyP50Ms), "Objetivo: 800 ms o menos."),
        qualityRow("Latencia extremo a extremo P95", latencyText(report.latencyP95Ms), "Objetivo: 1500 ms o menos."),
    };
}

PredictionQualityWidget::PredictionQualityWidget(QWidget* parent)
    : root_(new QWidget(parent)),
      empty_(root_),
      warning_(new QWidget(root_)),
      metrics_(new QWidget(root_)),
      rows_{StatusRowWidget(metrics_), StatusRowWidget(metrics_), StatusRowWidget(metrics_),
            StatusRowWidget(metrics_), StatusRowWidget(metrics_)} {
    root_->setObjectName("PredictionQualityView");
    auto* stack = new QVBoxLayout(root_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(sectionHeader(root_, PredictionQualityView::header));
    stack->addWidget(empty_.widget());
    empty_.update(PredictionQualityView::unavailableState());

    // The warning: a titled symbol and the explanation, above the same rows.
    warning_->setObjectName("InsufficientDataWarning");
    auto* warning = new QVBoxLayout(warning_);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(14);
    auto* titleRow = new QWidget(warning_);
    auto* titleLine = new QHBoxLayout(titleRow);
    titleLine->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(titleRow);
    setSymbol(symbol, "hourglass", 20);
    auto* title = plainLabel(titleRow, TextStyle::title2Semibold);
    title->setText(PredictionQualityView::insufficientTitle);
    titleLine->addWidget(symbol);
    titleLine->addWidget(title, 1);
    combineChildren(titleRow, {symbol, title});
    titleRow->setAccessibleName(PredictionQualityView::insufficientAccessibilityLabel);
    auto* message = plainLabel(warning_, TextStyle::calloutSecondary);
    message->setText(PredictionQualityView::insufficientMessage);
    warning->addWidget(titleRow);
    warning->addWidget(message);
    stack->addWidget(warning_);

    auto* metrics = new QVBoxLayout(metrics_);
    metrics->setContentsMargins(0, 0, 0, 0);
    metrics->setSpacing(14);
    for (auto& row : rows_) metrics->addWidget(row.widget());
    stack->addWidget(metrics_);
}

void PredictionQualityWidget::update(const PredictionQualityView& view) {
    const GateReport* report = view.report();
    empty_.widget()->setVisible(report == nullptr);
    warning_->setVisible(view.showsInsufficientWarning());
    metrics_->setVisible(report != nullptr);
    if (report == nullptr) return;
    const auto rows = PredictionQualityView::metricRows(*report);
    for (std::size_t index = 0; index < rows.size(); ++index) rows_[index].update(rows[index]);
}

}  // namespace veltrin
