#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/X11/X11Connection.hpp"
#include "VeltrinRuntime/Input/CursorBackend.hpp"

namespace veltrin {

// The host cursor on the X server, in root-window coordinates (origin top left, y down),
// over a connection of its own that lives as long as the backend. Its caller keeps the
// input lease's time, so a park costs one round trip (the pointer's position) and a
// restore none.
// - The displays are RandR's active monitors in the server's order; the primary is the
//   monitor marked primary, else the first. They are read once and again only after the
//   server said they may have changed: RandR's screen, CRTC and output notifications, and
//   the root window's ConfigureNotify, which the server also sends when a client sets or
//   deletes a monitor. A change the server made before it answered this connection's last
//   round trip is always seen (its notification came first on the connection).
// - A move warps the client's master pointer (XIWarpPointer), which produces no device
//   event, so the input capture never sees it. The core XWarpPointer would not do: the
//   server warps the slave device that last moved the pointer, and while the capture holds
//   that device grabbed (all the time control is away) the grab detaches it, so the warp
//   leaves the visible pointer where it was. Without XInput 2 the core warp is all there is.
//   Points are taken to the whole pixel that holds them.
// - Hiding uses XFixes. X has no "until the mouse moves": the cursor stays hidden until it
//   is shown again, or until this backend's connection closes. Hide and show are applied
//   once each, whatever the number of calls, since the server counts them per client.
// - Moves, hides and shows have no reply and cannot fail on the root window: they are
//   flushed, not waited for; a lost connection, or an error come back by then, refuses them.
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
    // Takes the notifications queued on the connection (no round trip); any of them makes
    // the displays read so far stale.
    void takeDisplayNotifications();
    std::optional<CursorDisplayGeometry> readDisplayGeometry();

    std::unique_ptr<X11Connection> connection_;
    bool hasRandR_ = false;
    int randREventBase_ = 0;
    std::optional<int> masterPointer_;  // the client pointer, with XInput 2
    std::optional<CursorDisplayGeometry> displays_;  // nothing: to be read
    bool hasXFixes_ = false;
    bool hidden_ = false;
};

}  // namespace veltrin
