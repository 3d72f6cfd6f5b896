#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/X11/X11Connection.hpp"
#include "VeltrinRuntime/Input/CursorBackend.hpp"

namespace veltrin {

// The host cursor on the X server, in root-window coordinates (origin top left, y down),
// over a connection of its own that lives as long as the backend.
// - The displays are RandR's active monitors in the server's order; the primary is the
//   monitor marked primary, else the first.
// - A move warps the pointer (XWarpPointer), which produces no device event, so the
//   input capture never sees it. Points are taken to the whole pixel that holds them.
// - Hiding uses XFixes. X has no "until the mouse moves": the cursor stays hidden until it
//   is shown again, or until this backend's connection closes. Hide and show are applied
//   once each, whatever the number of calls, since the server counts them per client.
class LiveCursorBackend : public CursorBackend {
public:
    // Connects to `displayName`, or to DISPLAY when it is empty; nothing when the server
    // cannot be reached.
    static std::unique_ptr<LiveCursorBackend> open(const std::string& displayName);

    std::optional<CursorPoint> currentPosition() override;
    std::optional<CursorDisplayGeometry> displayGeometry() override;
    bool move(const CursorPoint& to) override;
    bool setHiddenUntilMouseMoves(bool hidden) override;

private:
    explicit LiveCursorBackend(std::unique_ptr<X11Connection> connection);

    std::unique_ptr<X11Connection> connection_;
    bool hasRandR_ = false;
    bool hasXFixes_ = false;
    bool hidden_ = false;
};

}  // namespace veltrin
