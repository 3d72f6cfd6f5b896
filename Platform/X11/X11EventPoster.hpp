#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11/X11ConnectionOpener.hpp"

namespace veltrin {

// A point of the X root window (pixels, origin top left, y growing downward).
struct X11Point {
    int x = 0;
    int y = 0;
    bool operator==(const X11Point&) const = default;
};

// Posts input through the XTEST extension on a display connection of its own: the
// server handles it as input of its XTEST devices, like input from a real keyboard and
// mouse. The connection opens on first use and opens again after it was lost (a new X
// session, a restarted server); each opening waits at most X11ConnectionOpener::attemptBound.
class X11EventPoster {
public:
    // `displayName` empty: the DISPLAY environment variable.
    explicit X11EventPoster(std::string displayName = {});

    // The connection stands (opening it if needed) and the server offers XTEST: what
    // "may post events" means on X. There is no permission to ask for.
    bool ensureConnected();
    // The connection stands, without trying to open one.
    bool isConnected() const;

    // The server has a key with this keycode (it lies in the server's keycode range);
    // false without a connection.
    bool hasKey(unsigned keyCode) const;

    // Each queues one request; false when there is no connection to queue it on.
    bool key(unsigned keyCode, bool down);
    bool button(unsigned button, bool down);
    bool moveTo(X11Point point);
    // A relative motion; the server keeps the pointer on its screens. Each component is
    // bounded to what the request carries (16 bits), more than any screen is wide.
    bool moveBy(std::int64_t dx, std::int64_t dy);
    // A relative motion of (0, 0): moves nothing, yet the server reports it as raw
    // motion of the XTEST pointer. This is the probe.
    bool nudge();

    // Sends what is queued without waiting.
    bool flush();
    // Waits until the server has handled everything queued; true when all of it went
    // through and the connection still stands.
    bool commit();

    // The pointer's position on the root window of the default screen; nothing without
    // a connection or when the pointer is on another screen.
    std::optional<X11Point> pointerPosition();
    // The size of that root window now (a round trip: it follows screen changes).
    std::optional<X11Point> rootSize();

private:
    X11ConnectionOpener opener_;
    std::unique_ptr<X11Connection> connection_;
};

// The pointer's position on the default screen's root window, through `connection`.
std::optional<X11Point> queryPointerPosition(X11Connection& connection);

}  // namespace veltrin
