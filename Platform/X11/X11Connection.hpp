#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

struct _XDisplay;

namespace veltrin {

// One Xlib connection of our own to an X server. Xlib's default handlers end the
// process on a protocol error or a lost connection; ours never do: a protocol error is
// counted for the connection it came on, and a lost connection marks it broken, after
// which every request on it is skipped and the owner opens a new one.
//
// Every connection is impervious to server grabs (XTEST's grab control) when the server
// offers XTEST: another client's XGrabServer never holds its requests up. Every wait for
// a reply is bounded: each round trip runs under a RoundTrip guard, and when it has not
// returned within its bound the connection's guard thread shuts the socket down: the call
// under way fails at once and the connection counts as lost (broken). Flushing and closing
// are bounded the same way.
// Round trips do not wake the guard thread one by one: while they keep coming it looks
// once per reply bound, and only the first round trip after a quiet spell wakes it.
//
// A connection is used by one thread at a time (its owner's).
class X11Connection {
public:
    // How long a round trip may take before the server is taken for lost.
    static constexpr std::chrono::milliseconds replyBound{500};
    // How long the guard thread keeps looking after the last round trip began before it
    // sleeps until the next one wakes it.
    static constexpr std::chrono::milliseconds guardWatchesFor{5 * replyBound};

    // Connects to `displayName`, or to the DISPLAY environment variable when it is empty.
    // Nothing when the server cannot be reached. Waits as long as the server takes to set the
    // connection up (all through another client's server grab): X11ConnectionOpener bounds it.
    // The connection is made impervious to grabs before anything else, within the reply bound:
    // a grab that outlasts it there gives nothing, and holds no other connection up meanwhile.
    static std::unique_ptr<X11Connection> open(const std::string& displayName);

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_; }

    // The connection was lost; nothing more can be sent on it.
    bool isBroken() const { return broken_.load(); }

    // Sends what is buffered (bounded like a round trip). False once the connection is broken, or when
    // a protocol error has come back since the last flush or sync (errors arrive late: a
    // flush reports those that have arrived so far).
    bool flush();

    // A round trip: true when the server has handled every request sent so far, the
    // connection still stands and no protocol error came back since the last sync.
    // Bounded by answersWithin().
    bool sync();

    // The root window's width and height, asked of the server each time (RandR may have
    // resized the screen since the connection opened; Xlib's own figures are those of its
    // start). Nothing once the connection is broken. Bounded by answersWithin().
    std::optional<std::pair<unsigned, unsigned>> rootWindowSize();

    // Bounds the round trips made while it lives (on the owner's thread) to `bound` in all.
    class RoundTrip {
    public:
        explicit RoundTrip(X11Connection& connection, std::chrono::milliseconds bound = replyBound);
        ~RoundTrip();
        RoundTrip(const RoundTrip&) = delete;
        RoundTrip& operator=(const RoundTrip&) = delete;

    private:
        X11Connection& connection_;
    };

    // Called from the Xlib error handlers.
    void markBroken() { broken_.store(true); }
    void noteProtocolError() { protocolErrors_.fetch_add(1); }

private:
    X11Connection(_XDisplay* display, int guardFd);
    void guardRoundTrips();
    // Gives the display up without closing it through Xlib (its set-up got no reply).
    void abandonDisplay();

    _XDisplay* display_;
    const int guardFd_;  // a duplicate of the socket, closed after the display
    std::atomic<bool> broken_{false};
    std::atomic<unsigned> protocolErrors_{0};

    std::mutex guardMutex_;
    std::condition_variable guardChanged_;
    std::optional<std::chrono::steady_clock::time_point> roundTripDeadline_;
    std::chrono::steady_clock::time_point lastRoundTripBegan_{};
    // When the waiting guard thread looks again on its own; nothing: only when woken.
    std::optional<std::chrono::steady_clock::time_point> guardLooksAt_;
    bool guardEnding_ = false;
    std::thread guard_;
};

}  // namespace veltrin
