#pragma once

#include <atomic>
#include <memory>
#include <string>

struct _XDisplay;

namespace veltrin {

// One Xlib connection of our own to an X server. Xlib's default handlers end the
// process on a protocol error or a lost connection; ours never do: a protocol error is
// counted for the connection it came on, and a lost connection marks it broken, after
// which every request on it is skipped and the owner opens a new one.
//
// A connection is used by one thread at a time (its owner's).
class X11Connection {
public:
    // Connects to `displayName`, or to the DISPLAY environment variable when it is empty.
    // Nothing when the server cannot be reached.
    static std::unique_ptr<X11Connection> open(const std::string& displayName);

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_; }

    // The connection was lost; nothing more can be sent on it.
    bool isBroken() const { return broken_.load(); }

    // Sends what is buffered without waiting. False once the connection is broken, or when
    // a protocol error has come back since the last flush or sync (errors arrive late: a
    // flush reports those that have arrived so far).
    bool flush();

    // A round trip: true when the server has handled every request sent so far, the
    // connection still stands and no protocol error came back since the last sync.
    bool sync();

    // Called from the Xlib error handlers.
    void markBroken() { broken_.store(true); }
    void noteProtocolError() { protocolErrors_.fetch_add(1); }

private:
    explicit X11Connection(_XDisplay* display);

    _XDisplay* display_;
    std::atomic<bool> broken_{false};
    std::atomic<unsigned> protocolErrors_{0};
};

}  // namespace veltrin
