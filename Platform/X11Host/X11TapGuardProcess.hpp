#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <system_error>

namespace veltrin {

// A dead-man outside this process for the event tap's grabs. A stopped or hung process (a
// SIGSTOP, a debugger, a swap storm) stops every thread of its own, the tap's in-process
// watchdog included, while the X server keeps its grabs: the person's keyboard and mouse would
// reach no program. So each active-control run forks a small process, which makes only raw
// system calls, holds a duplicate of the tap connection's socket and waits for the run's beats;
// when a beat that said the devices are held is followed by none within `limit`, it shuts that
// socket down: the server sees the client gone and drops its grabs, as for the in-process
// dead-man, and the run finds its connection lost once it runs again. It leaves this process's
// group (a stop sent to the group does not stop it), dies with the thread that started it, and
// ends when the run closes its end, or is killed by it.
class X11TapGuardProcess {
public:
    // Why none could be made (the pair of sockets, or the fork, refused).
    static std::expected<std::unique_ptr<X11TapGuardProcess>, std::error_code> start(int connectionFD,
                                                                                     std::chrono::milliseconds limit);
    // Closes its end, kills the process and reaps it: bounded, even with the process stopped.
    ~X11TapGuardProcess();
    X11TapGuardProcess(const X11TapGuardProcess&) = delete;
    X11TapGuardProcess& operator=(const X11TapGuardProcess&) = delete;

    // Says the run is alive, and whether it holds the devices; never waits. An error once the
    // process cannot hear any more (it ended: its end is closed); a beat that does not fit while
    // the process lives behind is no error.
    std::expected<void, std::error_code> beat(bool holding);

private:
    X11TapGuardProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

    pid_t pid_;
    int fd_;
};

}  // namespace veltrin
