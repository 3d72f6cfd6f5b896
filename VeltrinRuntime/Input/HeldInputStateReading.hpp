#pragma once

#include <bitset>
#include <cstdint>

namespace veltrin {

// The system's current physical input state, read when a capture run takes its baseline.
class HeldInputStateReading {
public:
    // Everything a baseline needs, read at one moment.
    struct State {
        std::bitset<128> keys;    // by virtual key code
        std::bitset<5> buttons;   // by button index
        std::uint64_t flags = 0;
    };

    virtual ~HeldInputStateReading() = default;
    // The key with this virtual key code is down.
    virtual bool keyState(std::uint16_t keyCode) const = 0;
    // The button with this index (0 left, 1 right, 2 to 4 others) is down.
    virtual bool buttonState(std::uint32_t buttonIndex) const = 0;
    // The modifier flags of the keys held now.
    virtual std::uint64_t flagsState() const = 0;
    // All of it; a reader that can answers in one request, so a baseline is quick and whole.
    virtual State readState() const {
        State state;
        for (std::uint16_t key = 0; key < 128; ++key) state.keys[key] = keyState(key);
        for (std::uint32_t index = 0; index < 5; ++index) state.buttons[index] = buttonState(index);
        state.flags = flagsState();
        return state;
    }
};

}  // namespace veltrin
