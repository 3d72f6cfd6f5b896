#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11/X11ConnectionOpener.hpp"
#include "Platform/X11/X11EventPoster.hpp"

namespace veltrin {

// One raw pointer motion the server reported (XInput2 XI_RawMotion, before acceleration).
struct X11RawMotion {
    int sourceDevice = 0;
    // It came from the XTEST pointer, i.e. from a client posting through XTest.
    bool fromXTest = false;
    // Every axis it carries reads 0 (or it carries none): the pointer did not move.
    bool zeroMotion = false;
};

// Watches raw pointer motion through XInput2 on a display connection of its own (XRECORD
// does not reliably report motion of zero length; XI2 raw events do). Watching is switched
// on only while a probe runs; between probes the connection stays open and quiet. The
// connection opens on first use and again after it was lost, each opening within
// X11ConnectionOpener::attemptBound.
class X11RawMotionObserver {
public:
    explicit X11RawMotionObserver(std::string displayName = {});

    // Connected, the server speaks XInput 2.1 or later and has an XTEST pointer.
    bool ensureConnected();

    // Starts reporting raw motion of every master pointer, and returns once the server
    // has taken the selection (later motion will be seen). False on failure.
    bool startWatching();
    // Stops reporting and drops whatever is still queued.
    void stopWatching();

    // A round trip, then hands every event that arrived so far to `handle`: afterwards
    // everything the server generated before this call has been seen.
    bool catchUp(const std::function<void(const X11RawMotion&)>& handle);

    // Waits up to `slice` for events and hands each raw motion to `handle`, returning
    // after the first batch (or the slice). False when the connection is gone.
    bool waitOnce(std::chrono::milliseconds slice, const std::function<void(const X11RawMotion&)>& handle);

    // The pointer's position as this connection sees it (see X11EventPoster).
    std::optional<X11Point> pointerPosition();

private:
    bool select(bool on);
    void drain(const std::function<void(const X11RawMotion&)>& handle);
    bool findXTestPointer();

    X11ConnectionOpener opener_;
    std::unique_ptr<X11Connection> connection_;
    int xiOpcode_ = 0;
    int xtestPointer_ = -1;
};

}  // namespace veltrin
