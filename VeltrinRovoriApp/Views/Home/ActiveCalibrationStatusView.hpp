#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "VeltrinRovoriApp/Views/Shared/CalibrationProgressBlock.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"

class QPushButton;

namespace veltrin {

class AppModel;

// The recalibration progress panel of both home screens: the shared progress block under
// its own heading, the rule of every target, and the cancel button.
class ActiveCalibrationStatusView : public QWidget {
public:
    static constexpr const char* header = "Progreso de recalibración";
    static constexpr const char* explanation =
        "Una vez iniciada cada diana, exige a la vez tiempo y muestras válidas; si no puede medirse en 15 segundos, la "
        "sesión falla sin instalar una calibración incompleta.";
    static constexpr const char* cancelHint =
        "Detiene esta recalibración sin instalar una calibración incompleta. El control manual permanece disponible.";
    // Before the session's first progress.
    static StatusRow waitingRow();

    explicit ActiveCalibrationStatusView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // The latest progress the model publishes, none before the first; reads the model's
    // busy flag and whether cancelling is allowed.
    void update(const std::optional<CalibrationSession::Progress>& progress);

    QPushButton* cancelButton() const { return cancel_; }
    const StatusRowWidget& waitingRowWidget() const { return waiting_; }
    const CalibrationProgressBlockWidget& progressBlock() const { return block_; }

private:
    void cancel();

    std::shared_ptr<AppModel> model_;
    StatusRowWidget waiting_;
    CalibrationProgressBlockWidget block_;
    QPushButton* cancel_;
};

}  // namespace veltrin
