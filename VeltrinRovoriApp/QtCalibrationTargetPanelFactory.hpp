#pragma once

#include "VeltrinRovoriApp/QtCalibrationTargetPanel.hpp"

namespace veltrin {

// Makes the Qt marker panels; the program passes the root height and the desktop hook.
class QtCalibrationTargetPanelFactory final : public CalibrationTargetPanelFactory {
public:
    QtCalibrationTargetPanelFactory(QtCalibrationTargetPanel::RootHeight rootHeight,
                                    QtCalibrationTargetPanel::OnAllDesktops onAllDesktops);

    std::unique_ptr<CalibrationTargetPanel> makePanel(const CalibrationTargetMarker& marker, double size) override;

private:
    QtCalibrationTargetPanel::RootHeight rootHeight_;
    QtCalibrationTargetPanel::OnAllDesktops onAllDesktops_;
};

}  // namespace veltrin
