#include "VeltrinRovoriApp/QtCalibrationTargetPanelFactory.hpp"

namespace veltrin {

QtCalibrationTargetPanelFactory::QtCalibrationTargetPanelFactory(QtCalibrationTargetPanel::RootHeight rootHeight,
                                                                 QtCalibrationTargetPanel::OnAllDesktops onAllDesktops)
    : rootHeight_(std::move(rootHeight)), onAllDesktops_(std::move(onAllDesktops)) {}

std::unique_ptr<CalibrationTargetPanel> QtCalibrationTargetPanelFactory::makePanel(const CalibrationTargetMarker& marker,
                                                                                  double size) {
    return std::make_unique<QtCalibrationTargetPanel>(marker, size, rootHeight_, onAllDesktops_);
}

}  // namespace veltrin
