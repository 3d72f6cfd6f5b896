#include "Platform/X11Host/X11KeyboardGrabProbe.hpp"

#include <X11/Xlib.h>

namespace veltrin {

X11KeyboardGrabProbe::X11KeyboardGrabProbe(std::string displayName) : opener_(std::move(displayName)) {
    std::lock_guard guard(lock_);
    connection_ = opener_.open(std::chrono::milliseconds(0));  // under way from now on
}

std::optional<bool> X11KeyboardGrabProbe::anotherClientHoldsKeyboard() {
    std::lock_guard guard(lock_);
    if (!connection_ || connection_->isBroken()) connection_ = opener_.open(X11ConnectionOpener::attemptBound);
    if (!connection_) return std::nullopt;
    Display* display = connection_->display();
    int status = GrabNotViewable;
    {
        const X11Connection::RoundTrip bounded(*connection_);
        status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    }
    if (connection_->isBroken()) return std::nullopt;
    if (status == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
        if (!connection_->flush()) return std::nullopt;
    }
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
