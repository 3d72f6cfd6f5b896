#pragma once

#include <optional>

#include "VeltrinRuntime/Input/CursorDisplayGeometry.hpp"

namespace veltrin {

// The window system as the cursor coordinator sees it.
class CursorBackend {
public:
    virtual ~CursorBackend() = default;

    // Where the cursor is now; nothing when unknown.
    virtual std::optional<CursorPoint> currentPosition() = 0;
    // The active displays; nothing when they cannot be read.
    virtual std::optional<CursorDisplayGeometry> displayGeometry() = 0;
    // Moves the cursor without producing mouse events; whether the system accepted it.
    virtual bool move(const CursorPoint& to) = 0;
    // Hides the cursor until the mouse next moves (true), or shows it again (false);
    // whether that succeeded.
    virtual bool setHiddenUntilMouseMoves(bool hidden) = 0;
};

}  // namespace veltrin
