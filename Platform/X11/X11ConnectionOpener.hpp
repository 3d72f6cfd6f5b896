#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Platform/X11/X11Connection.hpp"

namespace veltrin {

// Opens display connections for one owner, each attempt within a bound. The X server does not
// set up a new client's connection while another client holds it grabbed (XGrabServer), so
// XOpenDisplay alone can wait as long as the grab lasts: the opening runs on a thread of its own,
// and one the caller gave up on goes on in the background until the next attempt takes it.
// Used by one thread at a time (its owner's).
class X11ConnectionOpener {
public:
    // How long a post, probe or access check waits for a connection to open.
    static constexpr std::chrono::milliseconds attemptBound{500};

    // `displayName` empty: the DISPLAY environment variable.
    explicit X11ConnectionOpener(std::string displayName);
    // An opening still under way finishes on its own and closes what it opened.
    ~X11ConnectionOpener();
    X11ConnectionOpener(const X11ConnectionOpener&) = delete;
    X11ConnectionOpener& operator=(const X11ConnectionOpener&) = delete;

    // The opened connection, or nothing when the server cannot be reached or has not answered
    // within `bound` (the opening then goes on, and a later call waits for that one).
    std::unique_ptr<X11Connection> open(std::chrono::milliseconds bound);

private:
    struct Opening;
    std::string displayName_;
    std::shared_ptr<Opening> opening_;
};

}  // namespace veltrin
