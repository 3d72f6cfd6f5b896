#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRovoriApp/CalibrationTargetPanel.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"

namespace veltrin {

// Shows the marker of the current calibration target on screen while the screen phase
// runs, and passes every change of the screens on to `onDisplayTopologyChange`, one call
// per change, neither coalesced nor filtered. Runs on the main executor.
class CalibrationTargetOverlayCoordinator {
public:
    static constexpr double panelSize = 76;

    // Starts observing the screens at once; the observation lasts as long as the coordinator.
    static std::shared_ptr<CalibrationTargetOverlayCoordinator> make(
        MainExecutor& executor, std::shared_ptr<CalibrationTargetPanelFactory> panels,
        std::shared_ptr<ScreenParametersNotifier> screens);

    ~CalibrationTargetOverlayCoordinator();
    CalibrationTargetOverlayCoordinator(const CalibrationTargetOverlayCoordinator&) = delete;
    CalibrationTargetOverlayCoordinator& operator=(const CalibrationTargetOverlayCoordinator&) = delete;

    // Called with every published snapshot's calibration progress. The marker shows only in
    // the screen phase, for a target that has a point; a new target replaces the panel, and
    // every call centres the panel on the point and raises it.
    void update(const std::optional<CalibrationSession::Progress>& progress);
    void close();

    bool isShowing() const { return panel_ != nullptr; }
    const std::optional<std::string>& visibleTargetID() const { return visibleTargetID_; }

    std::function<void()> onDisplayTopologyChange;

private:
    explicit CalibrationTargetOverlayCoordinator(std::shared_ptr<CalibrationTargetPanelFactory> panels);

    std::shared_ptr<CalibrationTargetPanelFactory> panels_;
    std::unique_ptr<CalibrationTargetPanel> panel_;
    std::optional<std::string> visibleTargetID_;
    std::shared_ptr<void> screenParametersObserver_;
};

}  // namespace veltrin
