#pragma once

#include <cstdint>

namespace veltrin {

// The system's current physical input state, read when a capture run takes its baseline.
class CGEventHIDStateReading {
public:
    virtual ~CGEventHIDStateReading() = default;
    // The key with this virtual key code is down.
    virtual bool keyState(std::uint16_t keyCode) const = 0;
    // The button with this index (0 left, 1 right, 2 to 4 others) is down.
    virtual bool buttonState(std::uint32_t buttonIndex) const = 0;
    // The modifier flags of the keys held now.
    virtual std::uint64_t flagsState() const = 0;
};

}  // namespace veltrin
