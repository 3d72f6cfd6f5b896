#include "VeltrinRovoriApp/Views/Onboarding/ReadyStepView.hpp"

#include "VeltrinRovoriApp/InputControlRecovery.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ReadyInputControlPresentation.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ReadyPairingPresentation.hpp"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

std::string ReadyStepPresentation::roleValue(std::optional<RuntimeRole> role) {
    if (role == RuntimeRole::host) return "Equipo principal";
    if (role == RuntimeRole::satellite) return "Equipo personal";
    return "Sin elegir";
}

std::string ReadyStepPresentation::roleDetail(std::optional<RuntimeRole> role) {
    if (role == RuntimeRole::host) return "Aquí están conectados el teclado y el ratón.";
    if (role == RuntimeRole::satellite) return "Este equipo publica su puntuación de mirada al equipo principal.";
    return "Vuelve al primer paso para elegir el papel de este equipo.";
}

bool ReadyStepPresentation::calibrationComplete(const std::optional<OnboardingDraft>& draft) {
    return draft && draft->calibration && !draft->calibrationNeedsRestart;
}

ReadyStepPresentation ReadyStepPresentation::of(const std::optional<OnboardingDraft>& draft,
                                                const std::optional<SelectedDnsSdRoute>& liveDnsSdRoute,
                                                const InputControlPreparationState& prep, bool preparationInFlight,
                                                HelperSupervision supervision,
                                                const std::filesystem::path& helperProgram) {
    const std::optional<RuntimeRole> role = draft ? draft->role : std::nullopt;
    const bool calibrated = calibrationComplete(draft);
    const ReadyInputControlPresentation control(prep, role, supervision);

    ReadyStepPresentation p;
    p.introduction = {"Listo", "Todo listo para empezar",
                      "Abre Veltrin en los dos equipos y pulsa Empezar. Veltrin los conectará y comprobará el "
                      "control automáticamente."};
    p.rows = {{
        {"Papel de este equipo", roleValue(role), roleDetail(role),
         role == RuntimeRole::host ? "keyboard" : "laptopcomputer", false},
        {"Emparejamiento", ReadyPairingPresentation::value(draft ? draft->pairing : std::nullopt),
         ReadyPairingPresentation::detail(draft, liveDnsSdRoute), "checkmark.seal", false},
        {"Cámara", draft && draft->cameraID ? "Seleccionada" : "Sin seleccionar",
         "La calibración está ligada a esta cámara.", "video", false},
        {"Calibración", calibrated ? "Completa" : "Pendiente",
         "La medición solo usa muestras posteriores al inicio de la sesión.",
         calibrated ? "checkmark" : "exclamationmark", false},
        {"Control de entrada", control.value, control.detail, control.systemImage, preparationInFlight},
    }};
    p.recoveryInstructions = InputControlRecovery::instructions(prep.lastIssue, role, supervision, helperProgram);
    return p;
}

ReadyStepPresentation ReadyStepPresentation::of(const AppModel& model) {
    const auto& snapshot = model.snapshot();
    InputControlPreparationState prep =
        snapshot ? snapshot->controlPreparation : InputControlPreparationState::disabled();
    bool inFlight = model.inputControlPreparationInFlight();
    // A check run again on its own keeps showing what it waits for.
    if (const auto awaited = model.awaitedHelperIssue(); awaited && !prep.lastIssue) {
        prep.inFlight = false;
        prep.lastIssue = awaited;
        inFlight = false;
    }
    ReadyStepPresentation p = of(model.draft(), snapshot ? snapshot->selectedDnsSdRoute : std::nullopt, prep,
                                 inFlight, model.helperSupervision(), model.helperProgram());
    // An issue's own text says more; otherwise the row warns that nothing restarts the helper.
    const bool satellite = model.draft() && model.draft()->role == RuntimeRole::satellite;
    if (satellite && !prep.lastIssue && model.helperStartedByHand()) {
        p.rows[4].detail = "El componente de control se inició a mano; Veltrin no podrá reiniciarlo si se detiene.";
    }
    return p;
}


ReadyStepView::ReadyStepView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      introduction_(this),
      rows_{StatusRowWidget(this), StatusRowWidget(this), StatusRowWidget(this), StatusRowWidget(this),
            StatusRowWidget(this)},
      recovery_(new QWidget(this)),
      refresh_(model_, this, [this] { refresh(); }) {
    setObjectName("ReadyStepView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(introduction_.widget());
    auto* rows = new QVBoxLayout;
    rows->setSpacing(14);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) rows->addWidget(divider(this));
        rows->addWidget(rows_[i].widget());
    }
    column->addLayout(rows);
    recovery_->setObjectName("ReadyRecovery");
    auto* recovery = new QVBoxLayout(recovery_);
    recovery->setContentsMargins(0, 0, 0, 0);
    recovery->setSpacing(10);
    column->addWidget(recovery_);
    column->addStretch(1);
    refresh();
}

void ReadyStepView::refresh() {
    shown_ = ReadyStepPresentation::of(*model_);
    introduction_.update(shown_.introduction);
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].update(shown_.rows[i]);
    const auto& texts = shown_.recoveryInstructions;
    while (recoveryLabels_.size() < texts.size()) {
        auto* label = plainLabel(recovery_, TextStyle::calloutSecondary);
        recovery_->layout()->addWidget(label);
        recoveryLabels_.push_back(label);
    }
    for (std::size_t i = 0; i < recoveryLabels_.size(); ++i) {
        const bool shown = i < texts.size();
        if (shown) setTextIfChanged(recoveryLabels_[i], texts[i]);
        recoveryLabels_[i]->setVisible(shown);
    }
    recovery_->setVisible(!texts.empty());
}

}  // namespace veltrin
