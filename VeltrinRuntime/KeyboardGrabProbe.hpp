#pragma once

#include <optional>

namespace veltrin {

// Tells whether another client holds the keyboard grab, as every screen locker does while
// it is up.
class KeyboardGrabProbe {
public:
    virtual ~KeyboardGrabProbe() = default;
    // Empty when it cannot be told (no display). Blocks the caller briefly.
    virtual std::optional<bool> anotherClientHoldsKeyboard() = 0;
};

}  // namespace veltrin
