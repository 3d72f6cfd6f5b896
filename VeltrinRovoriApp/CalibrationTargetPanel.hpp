#pragma once

#include <functional>
#include <memory>

#include "GazeCore/CalibrationGeometry.hpp"

namespace veltrin {

// What the marker shows: the target's 1-based position among the plan's targets.
struct CalibrationTargetMarker {
    int targetIndex = 0;
    int targetCount = 0;

    friend bool operator==(const CalibrationTargetMarker&, const CalibrationTargetMarker&) = default;
};

// The floating panel that shows the calibration marker: never focused, never takes input,
// above other windows on every desktop.
class CalibrationTargetPanel {
public:
    virtual ~CalibrationTargetPanel() = default;
    // Moves the panel's lower-left corner to `origin`, global display space (y up).
    virtual void setFrameOrigin(const CalibrationPoint& origin) = 0;
    // Shows it above every other window, whichever application is active.
    virtual void orderFrontRegardless() = 0;
    // Hides and releases it; nothing else is called afterwards.
    virtual void close() = 0;
};

class CalibrationTargetPanelFactory {
public:
    virtual ~CalibrationTargetPanelFactory() = default;
    // A hidden panel of `size` × `size` points showing `marker`.
    virtual std::unique_ptr<CalibrationTargetPanel> makePanel(const CalibrationTargetMarker& marker, double size) = 0;
};

// Tells of every change of the screens (added, removed, moved, another primary). Each
// change is told on its own, on the thread of the user interface.
class ScreenParametersNotifier {
public:
    virtual ~ScreenParametersNotifier() = default;
    // Calls `handler` for each change until the returned token is dropped.
    virtual std::shared_ptr<void> observe(std::function<void()> handler) = 0;
};

}  // namespace veltrin
