#include "VeltrinRovoriApp/LiveCalibrationLayoutProvider.hpp"

#include <vector>

#include "VeltrinRovoriApp/CalibrationLayoutDetector.hpp"

namespace veltrin {

LiveCalibrationLayoutProvider::LiveCalibrationLayoutProvider(std::shared_ptr<CalibrationScreenSource> screens)
    : screens_(std::move(screens)) {}

std::expected<CalibrationLayout, CalibrationLayoutReadError> LiveCalibrationLayoutProvider::currentLayout(
    const std::optional<CalibrationLayout>& previous) {
    const CalibrationScreenReading reading = screens_->readScreens();
    std::vector<DetectedDisplay> displays;
    displays.reserve(reading.screens.size());
    for (const auto& screen : reading.screens) {
        auto display = CalibrationLayoutDetector::detectedDisplay(screen, reading.mainDisplayNumber);
        if (!display) return std::unexpected(display.error());
        displays.push_back(std::move(*display));
    }
    return CalibrationLayoutDetector::makeLayout(displays, previous);
}

}  // namespace veltrin
