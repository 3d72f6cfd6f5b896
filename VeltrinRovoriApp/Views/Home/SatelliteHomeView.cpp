#include "VeltrinRovoriApp/Views/Home/SatelliteHomeView.hpp"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/RuntimeErrorDescription.hpp"
#include "VeltrinRovoriApp/Views/Home/HealthStatusView.hpp"
#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationStatusView.hpp"
#include "VeltrinRovoriApp/Views/Home/HomeScreenFrame.hpp"
#include "VeltrinRovoriApp/Views/Home/HostHomeView.hpp"
#include "VeltrinRovoriApp/Views/Shared/SectionHeader.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

std::string SatelliteHomeScreen::privacySentence() const {
    return presentation.authority.phase == InputControlPhasePresentation::simulation ? gazeOnlyPrivacySentence
                                                                                     : inputPrivacySentence;
}

std::string SatelliteHomeScreen::authorityMessage() const {
    std::string message = presentation.authority.transition;
    if (presentation.authority.safetyCause) message += " Causa: " + *presentation.authority.safetyCause + ".";
    return message + " " + privacySentence();
}

BrandedIntroduction SatelliteHomeScreen::introduction() const {
    return {std::string(phaseTitle(presentation.authority.phase)), presentation.authority.headline(),
            authorityMessage(), 48};
}

std::optional<InlineErrorView> SatelliteHomeScreen::runtimeErrorNotice() const {
    if (!runtimeError) return std::nullopt;
    return InlineErrorView{runtimeErrorDescription(*runtimeError), "Veltrin necesita atención"};
}

std::optional<InlineErrorView> SatelliteHomeScreen::actionErrorNotice() const {
    if (!homeActionError) return std::nullopt;
    return InlineErrorView{*homeActionError, "No se pudo completar la acción"};
}

StatusRow SatelliteHomeScreen::cameraRow() const {
    if (presentation.cameraReady) {
        return {"Cámara", "Operativa", "Se reciben muestras reales de la cámara seleccionada.", "video", false};
    }
    return {"Cámara", lifecycle == RuntimeLifecycle::paused ? "Apagada por pausa" : "No operativa",
            "Veltrin no publica una mirada lista sin imágenes nuevas.", "video.slash", false};
}

StatusRow SatelliteHomeScreen::publishingRow() const {
    if (presentation.publishingReady) return {"Publicación cifrada", "Preparada", privacySentence(), "lock", false};
    std::string detail;
    if (lifecycle != RuntimeLifecycle::measuring) {
        detail = "La publicación está detenida mientras Veltrin no está midiendo.";
    } else if (!presentation.cameraReady) {
        detail = "Faltan imágenes nuevas de la cámara seleccionada.";
    } else if (presentation.linkUp) {
        detail = "La calibración local todavía no está preparada.";
    } else {
        detail = HealthStatusView::peerNotConnectedCause;
    }
    return {"Publicación cifrada", "No preparada", std::move(detail), "lock.slash", false};
}

StatusRow SatelliteHomeScreen::connectionRow() const {
    if (presentation.linkUp) {
        return {"Conexión segura", "Conectado", "La identidad del otro equipo está autenticada.", "link", false};
    }
    return {"Conexión segura", "Sin conexión", "Veltrin seguirá intentando recuperar el enlace directo.",
            "link.badge.plus", false};
}

std::array<StatusRow, 3> SatelliteHomeScreen::localStateRows() const {
    return {cameraRow(), publishingRow(), connectionRow()};
}

DiagnosticsView SatelliteHomeScreen::diagnosticsPanel() const {
    return {diagnostics, presentation.cameraReady, preview, std::nullopt, diagnosticsRequestID};
}

SatelliteHomeView::SatelliteHomeView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      introduction_(this),
      runtimeError_(this),
      actionError_(this),
      authority_(this),
      rows_{StatusRowWidget(this), StatusRowWidget(this), StatusRowWidget(this)},
      calibration_(new ActiveCalibrationStatusView(model_, this)),
      diagnostics_(this) {
    setObjectName("SatelliteHomeView");
    const HomeScreenFrame frame =
        HomeScreenFrame::make(this, QMargins(40, 34, 40, 34), 28, HostHomeScreen::maximumContentWidth);
    QVBoxLayout* column = frame.column;
    column->addWidget(introduction_.widget());
    column->addWidget(runtimeError_.widget());
    column->addWidget(actionError_.widget());
    column->addWidget(divider(frame.content));
    column->addWidget(authority_.widget());
    column->addWidget(divider(frame.content));

    auto* localState = new QWidget(frame.content);
    localState->setObjectName("LocalStateSection");
    auto* localColumn = new QVBoxLayout(localState);
    localColumn->setContentsMargins(0, 0, 0, 0);
    localColumn->setSpacing(16);
    localColumn->addWidget(sectionHeader(localState, SatelliteHomeScreen::localStateHeader));
    for (StatusRowWidget& row : rows_) localColumn->addWidget(row.widget());
    column->addWidget(localState);

    column->addWidget(calibration_);
    recalibrate_ =
        makeStepButton(frame.content, SatelliteHomeScreen::recalibrateTitle, "scope", StepButtonStyle::bordered);
    recalibrate_->setObjectName("Recalibrate");
    column->addWidget(recalibrate_, 0, Qt::AlignLeft);
    column->addWidget(divider(frame.content));
    column->addWidget(diagnostics_.widget());
    column->addStretch(1);

    // The intent checks its own guard again.
    QObject::connect(recalibrate_, &QPushButton::clicked, this, [this] { model_->recalibrate(); });
}

SatelliteHomeView::~SatelliteHomeView() = default;


void SatelliteHomeView::update(const SatelliteHomeScreen& screen) {
    if (shown_ && *shown_ == screen) return;
    shown_ = screen;

    introduction_.update(screen.introduction());
    const auto runtimeNotice = screen.runtimeErrorNotice();
    if (runtimeNotice) runtimeError_.update(*runtimeNotice);
    runtimeError_.widget()->setVisible(runtimeNotice.has_value());
    const auto actionNotice = screen.actionErrorNotice();
    if (actionNotice) actionError_.update(*actionNotice);
    actionError_.widget()->setVisible(actionNotice.has_value());

    authority_.update(screen.authority());
    const auto rows = screen.localStateRows();
    for (std::size_t i = 0; i < rows.size(); ++i) rows_[i].update(rows[i]);

    const bool calibrating = screen.showsCalibrationProgress();
    if (calibrating) calibration_->update(screen.calibrationProgress);
    calibration_->setVisible(calibrating);
    recalibrate_->setVisible(!calibrating);
    recalibrate_->setEnabled(screen.recalibrateEnabled());
    diagnostics_.update(screen.diagnosticsPanel());
}

}  // namespace veltrin
