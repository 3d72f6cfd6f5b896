#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "VeltrinRovoriApp/RoleHomePresentation.hpp"
#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationStatusView.hpp"
#include "VeltrinRovoriApp/Views/Home/DiagnosticsView.hpp"
#include "VeltrinRovoriApp/Views/Home/InputAuthorityStatusView.hpp"
#include "VeltrinRovoriApp/Views/Shared/BrandedIntroduction.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/LocalDiagnostics.hpp"
#include "VeltrinRuntime/RuntimeError.hpp"
#include "VeltrinRuntime/RuntimeLifecycle.hpp"

class QPushButton;

namespace veltrin {

class AppModel;

// Everything the satellite's home screen shows, with the model values it reads while
// drawing. Two equal values show the same screen.
struct SatelliteHomeScreen {
    SatelliteHomePresentation presentation;
    RuntimeLifecycle lifecycle = RuntimeLifecycle::measuring;
    std::optional<CalibrationSession::Progress> calibrationProgress;
    LocalDiagnostics diagnostics = LocalDiagnostics::empty();
    std::shared_ptr<CameraPreviewHandle> preview;
    std::optional<RuntimeError> runtimeError;
    std::optional<std::uint64_t> diagnosticsRequestID;
    // Read from the model.
    std::optional<std::string> homeActionError;
    bool canRecalibrate = false;
    // What the progress panel reads.
    bool isBusy = false;
    bool canCancelCalibration = false;

    static constexpr const char* localStateHeader = "Estado local";
    static constexpr const char* recalibrateTitle = "Recalibrar";
    static constexpr const char* gazeOnlyPrivacySentence =
        "El vídeo permanece en este equipo. Solo se comparten de forma cifrada los datos necesarios para interpretar "
        "la mirada y saber si el otro equipo está listo.";
    static constexpr const char* inputPrivacySentence =
        "El vídeo permanece en este equipo. Solo se comparten de forma cifrada los datos necesarios y, cuando "
        "corresponde, las acciones del teclado y el ratón.";

    // What leaves this computer: gaze data only in simulation, else also input actions.
    std::string privacySentence() const;
    // The transition, then "Causa: …." with a safety cause, then the privacy sentence.
    std::string authorityMessage() const;
    BrandedIntroduction introduction() const;
    std::optional<InlineErrorView> runtimeErrorNotice() const;
    std::optional<InlineErrorView> actionErrorNotice() const;
    InputAuthorityStatusView authority() const { return {presentation.authority}; }
    // Camera, encrypted publishing and secure connection.
    std::array<StatusRow, 3> localStateRows() const;
    StatusRow cameraRow() const;
    StatusRow publishingRow() const;
    StatusRow connectionRow() const;
    // While calibrating the progress panel replaces "Recalibrar".
    bool showsCalibrationProgress() const { return lifecycle == RuntimeLifecycle::calibrating; }
    bool recalibrateEnabled() const { return canRecalibrate; }
    // Without a prediction: this computer has none.
    DiagnosticsView diagnosticsPanel() const;

    bool operator==(const SatelliteHomeScreen&) const = default;
};

// The satellite's home screen. `update` with a value equal to the one shown changes nothing.
class SatelliteHomeView : public QWidget {
public:
    SatelliteHomeView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~SatelliteHomeView() override;

    void update(const SatelliteHomeScreen& screen);
    const std::optional<SatelliteHomeScreen>& shown() const { return shown_; }

    QWidget* introduction() const { return introduction_.widget(); }
    QWidget* runtimeErrorNotice() const { return runtimeError_.widget(); }
    QWidget* actionErrorNotice() const { return actionError_.widget(); }
    const InputAuthorityStatusWidget& authority() const { return authority_; }
    const StatusRowWidget& localStateRow(std::size_t index) const { return rows_.at(index); }
    ActiveCalibrationStatusView* calibrationPanel() const { return calibration_; }
    QPushButton* recalibrateButton() const { return recalibrate_; }
    DiagnosticsWidget& diagnostics() { return diagnostics_; }

private:
    std::shared_ptr<AppModel> model_;
    std::optional<SatelliteHomeScreen> shown_;
    BrandedIntroductionWidget introduction_;
    InlineErrorWidget runtimeError_;
    InlineErrorWidget actionError_;
    InputAuthorityStatusWidget authority_;
    std::array<StatusRowWidget, 3> rows_;
    ActiveCalibrationStatusView* calibration_;
    QPushButton* recalibrate_;
    DiagnosticsWidget diagnostics_;
};

}  // namespace veltrin
