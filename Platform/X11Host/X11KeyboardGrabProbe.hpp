#pragma once

#include <optional>
#include <string>

#include "VeltrinRuntime/KeyboardGrabProbe.hpp"

namespace veltrin {

// Asks on a connection of its own, opened for each question, for the keyboard grab: the
// server refuses it while another client holds it. A grab it gets is let go at once. A
// device grab on a physical keyboard (the event tap's) does not hold the core keyboard.
class X11KeyboardGrabProbe final : public KeyboardGrabProbe {
public:
    explicit X11KeyboardGrabProbe(std::string displayName = {}) : displayName_(std::move(displayName)) {}
    std::optional<bool> anotherClientHoldsKeyboard() override;

private:
    std::string displayName_;
};

}  // namespace veltrin
