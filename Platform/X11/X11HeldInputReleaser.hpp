#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LeaseModel/InputControl.hpp"
#include "Platform/X11/X11EventPoster.hpp"

namespace veltrin {

// Releases keys and buttons through XTest on a display connection of its own, for a program
// that must take back input another one (the helper) pressed and can no longer release. A
// thread of its own opens the connection at once, ahead of need, within X11ConnectionOpener's
// bound, and posts what releaseSoon() hands it: a caller never waits for the server, which
// another client's server grab may hold up for seconds. Thread-safe.
class X11HeldInputReleaser {
public:
    // `displayName` empty: the DISPLAY environment variable.
    explicit X11HeldInputReleaser(std::string displayName = {});
    // Waits for what was handed over (each wait on the server is bounded).
    ~X11HeldInputReleaser();
    X11HeldInputReleaser(const X11HeldInputReleaser&) = delete;
    X11HeldInputReleaser& operator=(const X11HeldInputReleaser&) = delete;

    // Hands the controls to the releaser's thread and returns at once.
    void releaseSoon(std::vector<InputControl> controls);
    // Releases each control (a key without a key on this server is skipped); true once the
    // server has handled them all. Bounded: every wait on the server is.
    bool release(const std::vector<InputControl>& controls);

private:
    void run(std::stop_token stop);

    std::mutex lock_;  // the poster's
    X11EventPoster poster_;
    std::mutex queueLock_;
    std::condition_variable_any queued_;
    std::deque<std::vector<InputControl>> queue_;  // guarded by queueLock_
    std::jthread thread_;                          // last: started once the rest stands
};

}  // namespace veltrin
