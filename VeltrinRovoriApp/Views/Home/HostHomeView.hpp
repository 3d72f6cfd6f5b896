#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "VeltrinRovoriApp/RoleHomePresentation.hpp"
#include "VeltrinRovoriApp/Views/Home/ActiveCalibrationStatusView.hpp"
#include "VeltrinRovoriApp/Views/Home/DiagnosticsView.hpp"
#include "VeltrinRovoriApp/Views/Home/HealthStatusView.hpp"
#include "VeltrinRovoriApp/Views/Home/PredictionQualityView.hpp"
#include "VeltrinRovoriApp/Views/Shared/BrandedIntroduction.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/CameraStatus.hpp"
#include "VeltrinRuntime/LocalDiagnostics.hpp"
#include "VeltrinRuntime/RuntimeError.hpp"
#include "VeltrinRuntime/RuntimeLifecycle.hpp"

class QPushButton;

namespace veltrin {

class AppModel;

// Everything the host's home screen shows, with the model values it reads while drawing.
// Two equal values show the same screen.
struct HostHomeScreen {
    HostHomePresentation presentation;
    RuntimeLifecycle lifecycle = RuntimeLifecycle::measuring;
    bool linkUp = false;
    CameraStatus camera = CameraStatus::idle();
    std::optional<CalibrationSession::Progress> calibrationProgress;
    LocalDiagnostics diagnostics = LocalDiagnostics::empty();
    std::shared_ptr<CameraPreviewHandle> preview;
    std::optional<RuntimeError> runtimeError;
    std::optional<std::uint64_t> diagnosticsRequestID;
    // Read from the model.
    std::optional<std::string> homeActionError;
    bool isBusy = false;
    bool canRecalibrate = false;
    // What the progress panel reads.
    bool canCancelCalibration = false;
    // The current snapshot's; false without one.
    bool measurementSessionOpen = false;

    static constexpr const char* calibratingSentence =
        "La sesión medible está cerrada mientras Veltrin recalibra la mirada.";
    static constexpr const char* markTitle = "Marcar último cambio como falso";
    static constexpr const char* markHint = "Marca una sola vez la última transición de la sesión actual.";
    static constexpr const char* recalibrateTitle = "Recalibrar";
    static constexpr int maximumContentWidth = 660;

    // The transition, then "Causa: …." with a safety cause, then the calibrating sentence,
    // one blank between sentences.
    std::string authorityMessage() const;
    BrandedIntroduction introduction() const;
    std::optional<InlineErrorView> runtimeErrorNotice() const;
    std::optional<InlineErrorView> actionErrorNotice() const;
    HealthStatusView health() const;
    PredictionQualityView quality() const;
    DiagnosticsView diagnosticsPanel() const;
    // While calibrating the progress panel replaces the action row.
    bool showsCalibrationProgress() const { return lifecycle == RuntimeLifecycle::calibrating; }
    bool markEnabled() const { return presentation.canMarkLastDecisionFalse && !isBusy; }
    bool recalibrateEnabled() const { return canRecalibrate; }

    bool operator==(const HostHomeScreen&) const = default;
};

// The host's home screen. `update` with a value equal to the one shown changes nothing.
class HostHomeView : public QWidget {
public:
    HostHomeView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~HostHomeView() override;

    void update(const HostHomeScreen& screen);
    const std::optional<HostHomeScreen>& shown() const { return shown_; }

    QWidget* runtimeErrorNotice() const { return runtimeError_.widget(); }
    QWidget* actionErrorNotice() const { return actionError_.widget(); }
    const HealthStatusWidget& health() const { return health_; }
    const PredictionQualityWidget& quality() const { return quality_; }
    DiagnosticsWidget& diagnostics() { return diagnostics_; }
    ActiveCalibrationStatusView* calibrationPanel() const { return calibration_; }
    QWidget* actionRow() const { return actions_; }
    QPushButton* markButton() const { return mark_; }
    QPushButton* recalibrateButton() const { return recalibrate_; }
    QWidget* introduction() const { return introduction_.widget(); }

private:
    std::shared_ptr<AppModel> model_;
    std::optional<HostHomeScreen> shown_;
    BrandedIntroductionWidget introduction_;
    InlineErrorWidget runtimeError_;
    InlineErrorWidget actionError_;
    HealthStatusWidget health_;
    ActiveCalibrationStatusView* calibration_;
    PredictionQualityWidget quality_;
    QWidget* actions_;
    QPushButton* mark_;
    QPushButton* recalibrate_;
    DiagnosticsWidget diagnostics_;
};

}  // namespace veltrin
