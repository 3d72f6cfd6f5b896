#pragma once

#include <array>
#include <string>

#include "RovoriMetrics/GateCalculator.hpp"
#include "VeltrinRovoriApp/RoleHomePresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"

class QLabel;
class QWidget;

namespace veltrin {

// The prediction-quality section of the host's home: five figures of the gate report with
// their targets, a warning while the data are too few, an empty state without a report.
struct PredictionQualityView {
    PredictionQualityPresentation quality{PredictionQualityPresentation::Unavailable{}};

    static constexpr const char* header = "Informe de calidad de la predicción";
    static constexpr const char* insufficientTitle = "Datos insuficientes";
    static constexpr const char* insufficientAccessibilityLabel = "Datos insuficientes para evaluar los gates";
    static constexpr const char* insufficientMessage =
        "Hace falta al menos media hora medida y cinco cambios con latencia. Los valores siguientes son "
        "provisionales, no un aprobado.";
    static EmptyStateView unavailableState();

    // The report to show, none when unavailable.
    const GateReport* report() const;
    bool showsInsufficientWarning() const;

    // The five rows of a report, numbers with a point as decimal separator.
    static std::array<StatusRow, 5> metricRows(const GateReport& report);
    static StatusRow qualityRow(std::string title, std::string value, std::string detail);
};

class PredictionQualityWidget {
public:
    explicit PredictionQualityWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const PredictionQualityView& view);

    QWidget* emptyState() const { return empty_.widget(); }
    QWidget* insufficientWarning() const { return warning_; }
    QWidget* metrics() const { return metrics_; }
    const StatusRowWidget& metricRow(std::size_t index) const { return rows_.at(index); }

private:
    QWidget* root_;
    EmptyStateWidget empty_;
    QWidget* warning_;
    QWidget* metrics_;
    std::array<StatusRowWidget, 5> rows_;
};

}  // namespace veltrin
