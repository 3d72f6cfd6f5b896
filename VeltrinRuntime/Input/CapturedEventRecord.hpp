#pragma once

#include <cstdint>

namespace veltrin {

// The numeric types of captured events (the platform event type numbers the codec reads).
namespace captured_event_type {
inline constexpr std::uint32_t leftMouseDown = 1;
inline constexpr std::uint32_t leftMouseUp = 2;
inline constexpr std::uint32_t rightMouseDown = 3;
inline constexpr std::uint32_t rightMouseUp = 4;
inline constexpr std::uint32_t mouseMoved = 5;
inline constexpr std::uint32_t leftMouseDragged = 6;
inline constexpr std::uint32_t rightMouseDragged = 7;
inline constexpr std::uint32_t keyDown = 10;
inline constexpr std::uint32_t keyUp = 11;
inline constexpr std::uint32_t flagsChanged = 12;
inline constexpr std::uint32_t scrollWheel = 22;
inline constexpr std::uint32_t otherMouseDown = 25;
inline constexpr std::uint32_t otherMouseUp = 26;
inline constexpr std::uint32_t otherMouseDragged = 27;
}  // namespace captured_event_type

// One captured event as the platform layer read it, before any validation: its type, its
// flags, the numeric fields the codec reads (each as the platform reports it, unchecked)
// and, for a modifier key, whether the key went down. A plain record: every value is
// outside input until the codec has checked it.
struct CapturedEventRecord {
    std::uint32_t type = 0;
    std::uint64_t flags = 0;

    std::int64_t clickState = 0;          // mouse button events
    std::int64_t buttonNumber = 0;        // 0 left, 1 right, 2... other buttons
    std::int64_t deltaX = 0;              // pointer motion
    std::int64_t deltaY = 0;
    std::int64_t keyboardAutorepeat = 0;  // non-zero for a repeated key-down
    std::int64_t keyCode = 0;             // virtual key code
    bool keyIsDown = false;               // a modifier key's own press (true) or release

    std::int64_t scrollIsContinuous = 0;  // non-zero for trackpad-style scrolling
    std::int64_t scrollIntegerDelta1 = 0;
    std::int64_t scrollIntegerDelta2 = 0;
    std::int64_t scrollIntegerDelta3 = 0;
    std::int64_t scrollFixedPointDelta1 = 0;  // 16.16 fixed point
    std::int64_t scrollFixedPointDelta2 = 0;
    std::int64_t scrollFixedPointDelta3 = 0;
    std::int64_t scrollPointDelta1 = 0;
    std::int64_t scrollPointDelta2 = 0;
    std::int64_t scrollPointDelta3 = 0;
    std::int64_t scrollPhase = 0;
    std::int64_t scrollCount = 0;
    std::int64_t momentumPhase = 0;

    // Where the event came from.
    std::int64_t sourceStateID = 0;
    std::int64_t sourceUnixProcessID = 0;
    std::uint64_t sourceUserData = 0;

    bool operator==(const CapturedEventRecord&) const = default;
};

}  // namespace veltrin
