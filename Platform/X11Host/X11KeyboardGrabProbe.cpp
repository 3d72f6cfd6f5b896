#include "Platform/X11Host/X11KeyboardGrabProbe.hpp"

#include <X11/Xlib.h>

namespace veltrin {

std::optional<bool> X11KeyboardGrabProbe::anotherClientHoldsKeyboard() {
    Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (display == nullptr) return std::nullopt;
    const int status =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    switch (status) {
        case GrabSuccess:
            return false;
        case AlreadyGrabbed:
        case GrabFrozen:
            return true;
        default:
            return std::nullopt;
    }
}

}  // namespace veltrin
