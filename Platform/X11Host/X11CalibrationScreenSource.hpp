#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/X11/X11Connection.hpp"
#include "VeltrinRovoriApp/CalibrationScreenSource.hpp"

namespace veltrin {

// The screens for the display layout: RandR 1.5's active monitors in the server's order
// (the same reading as the host cursor's), over a connection of its own.
// - Display number: the monitor's name atom. Main: the primary monitor, else the first.
// - Stable identifier: a name-based UUID of the EDID identity of the monitor's first
//   output, told apart by serial descriptor or connector when two monitors share it
//   (`displayIdentifiers`); without a readable EDID (Xvfb, virtual outputs, many virtual
//   machines) the monitor's name, e.g. "HDMI-1".
// - Name: the EDID's monitor name, else the monitor's name.
// - Frame: y up, converted once here: y_up = rootHeight − (y_down + height).
// Called on the main executor only.
class X11CalibrationScreenSource final : public CalibrationScreenSource {
public:
    // Connects to `displayName`, or to DISPLAY when it is empty; nothing when the server
    // cannot be reached.
    static std::unique_ptr<X11CalibrationScreenSource> open(const std::string& displayName);

    // No screens when the server cannot be read (the reading then fails as having none).
    CalibrationScreenReading readScreens() override;

    // The root window's height, asked of the server each time; nothing when it cannot be read.
    std::optional<double> rootHeight();

    // Puts a mapped top-level window on every desktop (_NET_WM_STATE_STICKY, and
    // _NET_WM_DESKTOP 0xFFFFFFFF for window managers that read only that).
    void showOnAllDesktops(unsigned long window);

private:
    explicit X11CalibrationScreenSource(std::unique_ptr<X11Connection> connection);

    std::unique_ptr<X11Connection> connection_;
    bool hasMonitors_ = false;
};

}  // namespace veltrin
