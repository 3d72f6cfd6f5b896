#include "Platform/X11Host/X11TapGuardProcess.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace veltrin {

namespace {

constexpr char holdingBeat = 'h';
constexpr char idleBeat = 'i';

// The forked process. Raw system calls only: a library call (a sanitizer's wrapper among them)
// may wait for a lock another thread of the parent held when it forked.
[[noreturn]] void guard(pid_t parent, int beats, int connection, long limitMilliseconds) {
    ::syscall(SYS_setpgid, 0, 0);
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != parent) ::syscall(SYS_exit_group, 0);
    const int low = beats < connection ? beats : connection;
    const int high = beats < connection ? connection : beats;
    if (low > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(low - 1), 0u);
    if (high > low + 1) ::syscall(SYS_close_range, static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(high + 1), UINT_MAX, 0u);
    bool holding = false;
    for (;;) {
        pollfd waiting{beats, POLLIN, 0};
        // Fresh each time: the kernel writes the time left back into it.
        timespec limit{limitMilliseconds / 1000, limitMilliseconds % 1000 * 1000000};
        const long ready = ::syscall(SYS_ppoll, &waiting, 1, holding ? &limit : nullptr, nullptr, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) ::syscall(SYS_exit_group, 1);
        if (ready == 0) {
            ::syscall(SYS_shutdown, connection, SHUT_RDWR);  // the server drops the tap's grabs
            holding = false;
            continue;
        }
        char beat = 0;
        const long got = ::syscall(SYS_recvfrom, beats, &beat, 1, 0, nullptr, nullptr);
        if (got <= 0) ::syscall(SYS_exit_group, 0);  // the run closed its end, or ended
        holding = beat == holdingBeat;
    }
}

}  // namespace

std::expected<std::unique_ptr<X11TapGuardProcess>, std::error_code> X11TapGuardProcess::start(
    int connectionFD, std::chrono::milliseconds limit) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) guard(parent, ends[1], connectionFD, static_cast<long>(limit.count()));
    const int forkError = errno;
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return std::unexpected(std::error_code(forkError, std::system_category()));
    }
    return std::unique_ptr<X11TapGuardProcess>(new X11TapGuardProcess(child, ends[0]));
}

X11TapGuardProcess::~X11TapGuardProcess() {
    ::close(fd_);
    // A stopped guard never reads the close: it is killed, which ends even a stopped process.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::expected<void, std::error_code> X11TapGuardProcess::beat(bool holding) {
    const char beat = holding ? holdingBeat : idleBeat;
    for (;;) {
        if (::send(fd_, &beat, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) return {};
        if (errno == EINTR) continue;
        // Its queue is full: it lives, and reads the beats once it runs.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
}

}  // namespace veltrin
