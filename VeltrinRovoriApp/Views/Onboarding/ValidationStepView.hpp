#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"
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

}  // namespace veltrin
