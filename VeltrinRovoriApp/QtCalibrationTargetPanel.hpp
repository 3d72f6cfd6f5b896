#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "VeltrinRovoriApp/CalibrationTargetPanel.hpp"

class QWidget;

namespace veltrin {

// The marker panel as a Qt tool window: frameless, always on top, transparent for input,
// never focused, shown without activating; translucent, with a circular mask for servers
// without a compositor. Qt places windows from the top left with y down, so the panel
// converts its origin back with the same root height the display reader uses.
class QtCalibrationTargetPanel final : public CalibrationTargetPanel {
public:
    // The height of the global display space (the X root window); nothing when unknown.
    using RootHeight = std::function<std::optional<double>()>;
    // Called with the native window once it exists, to put it on every desktop.
    using OnAllDesktops = std::function<void(unsigned long window)>;

    QtCalibrationTargetPanel(const CalibrationTargetMarker& marker, double size, RootHeight rootHeight,
                             OnAllDesktops onAllDesktops);
    ~QtCalibrationTargetPanel() override;

    void setFrameOrigin(const CalibrationPoint& origin) override;
    void orderFrontRegardless() override;
    void close() override;

    // For tests: the window, or nothing once closed.
    QWidget* window() const { return window_.get(); }

private:
    std::unique_ptr<QWidget> window_;
    double size_;
    RootHeight rootHeight_;
    OnAllDesktops onAllDesktops_;
};

}  // namespace veltrin
