#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"
#include "VeltrinRovoriApp/Views/Shared/QueuedModelRefresh.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"
#include "VeltrinRuntime/LocalDiagnostics.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrin {

// One class of the live check: its label, where to look, and its share of the recent samples.
struct ValidationFractionRow {
    std::string title;
    std::string instruction;
    double value = 0;

    // The share as text, see `ValidationStepPresentation::percentage`.
    std::string percentageText() const;
    // The bar's fill in 0...1: below 0 (and a value that is not a number) empty, above 1 full.
    double barValue() const;
    bool operator==(const ValidationFractionRow&) const = default;
};

// What the validation step shows for one reading of the model. The check is informative:
// the button is enabled whatever the figures say, only not while an intent runs.
struct ValidationStepPresentation {
    static constexpr const char* buttonTitle = "He comprobado las tres clases";
    static constexpr const char* buttonHint = "Continúa al resumen; no aplica ningún umbral oculto.";

    StepIntroduction introduction;
    bool hasLiveEvidence = false;
    std::string currentClass;
    std::array<ValidationFractionRow, 3> rows;
    StatusRow confidence;
    bool buttonEnabled = true;

    // Without diagnostics (no snapshot) every figure is 0.
    static ValidationStepPresentation of(const LocalDiagnostics& diagnostics, bool isBusy);
    static ValidationStepPresentation of(const AppModel& model);

    // x at or below 0, or not a number, is "0 %"; otherwise x capped at 1, times 100, rounded
    // to the nearest integer with halves away from zero, then " %".
    static std::string percentage(double x);
    // True when any of the confidence and the three fractions is above 0.
    static bool liveEvidence(const LocalDiagnostics& diagnostics);
    // The label of the largest fraction; a tie goes to the earlier class.
    static std::string detectedClass(const LocalDiagnostics& diagnostics);
    // "Clase detectada ahora: " and the class.
    std::string currentClassAccessibilityLabel() const { return "Clase detectada ahora: " + currentClass; }
};

// The fifth wizard step: the class detected now, each class's share and the confidence,
// live from the runtime's recent samples; its one button moves on to the summary.
class ValidationStepView final : public QWidget {
public:
    // The bars' resolution: a share of 1 fills `barMaximum`.
    static constexpr int barMaximum = 1000;

    explicit ValidationStepView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    const ValidationStepPresentation& shown() const { return shown_; }
    QWidget* liveClassBlock() const { return liveClass_; }
    QWidget* emptyState() const { return emptyState_.widget(); }
    QLabel* currentClassLabel() const { return currentClass_; }
    QProgressBar* bar(std::size_t row) const { return rows_[row].bar; }
    QLabel* percentageLabel(std::size_t row) const { return rows_[row].percentage; }
    QPushButton* button() const { return button_; }

private:
    struct RowWidgets {
        QLabel* title;
        QLabel* instruction;
        QLabel* percentage;
        QProgressBar* bar;
    };
    void refresh();

    std::shared_ptr<AppModel> model_;
    ValidationStepPresentation shown_;
    StepIntroductionWidget introduction_;
    QWidget* liveClass_;
    QLabel* currentClass_;
    EmptyStateWidget emptyState_;
    std::array<RowWidgets, 3> rows_;
    StatusRowWidget confidence_;
    QPushButton* button_;
    QueuedModelRefresh refresh_;
};

}  // namespace veltrin
