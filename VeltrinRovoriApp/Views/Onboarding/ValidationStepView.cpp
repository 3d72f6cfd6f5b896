#include "VeltrinRovoriApp/Views/Onboarding/ValidationStepView.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace veltrin
