#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/X11/X11Connection.hpp"

namespace veltrin::testing_x11 {

// What the server reports of input, as raw XInput2 events seen by a client of its own.
struct RawInput {
    enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };
    Kind kind;
    int detail = 0;  // keycode or button
    int sourceDevice = 0;
    std::vector<double> values;  // raw axis values, in axis order

    bool operator==(const RawInput&) const = default;
};

std::string describe(const RawInput& input);

// Records every raw key, button and motion event of the master devices from the moment
// it is made.
class XInputRecorder {
public:
    explicit XInputRecorder(const std::string& displayName);

    bool ready() const { return connection_ != nullptr; }

    // Waits until `enough` holds for what has been recorded so far (or the timeout).
    std::vector<RawInput> collect(const std::function<bool(const std::vector<RawInput>&)>& enough,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Everything the server sent up to now (a round trip, no waiting).
    std::vector<RawInput> collectNow();

    // The XTEST devices' ids.
    int xtestPointer() const { return xtestPointer_; }
    int xtestKeyboard() const { return xtestKeyboard_; }

private:
    void drain();

    std::unique_ptr<X11Connection> connection_;
    int opcode_ = 0;
    int xtestPointer_ = -1;
    int xtestKeyboard_ = -1;
    std::vector<RawInput> recorded_;
};

// Releases every button and key the XTEST devices still hold and parks the pointer at
// (x, y), so each test starts from the same state.
void resetInputState(const std::string& displayName, int x = 400, int y = 300);

// Moves the pointer from another client, as a user or a second program would.
void warpPointer(const std::string& displayName, int x, int y);

}  // namespace veltrin::testing_x11
