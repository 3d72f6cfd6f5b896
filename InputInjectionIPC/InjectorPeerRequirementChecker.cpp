#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Toolkit/FileDescriptor.hpp"

namespace veltrin {

namespace {

// The pid a pidfd names now (its "Pid:" line in /proc/self/fdinfo): -1 once the process
// has ended; nothing when it cannot be read.
std::optional<long> pidOfPidfd(int pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(info, line)) {
        if (!line.starts_with("Pid:")) continue;
        std::istringstream value(line.substr(4));
        long pid = 0;
        if (value >> pid) return pid;
        return std::nullopt;
    }
    return std::nullopt;
}

// The process a pidfd names still runs (or is a zombie whose pid is still taken).
bool stillRuns(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// Field 22 of <procRoot>/<pid>/stat: when the process started, in clock ticks after boot.
// A process that took over a reused pid has another.
std::optional<unsigned long long> startTime(const std::string& procRoot, pid_t pid) {
    std::ifstream file(procRoot + "/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    const std::size_t nameEnd = stat.rfind(')');  // the command name may hold anything, ')' too
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number < 22; ++number) {
        if (!(fields >> field)) return std::nullopt;
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

}  // namespace

std::expected<void, PeerExecutableRefusal> LocalInjectorPeerRequirementChecker::check(
    const LocalPeerCredentials& peer, std::string_view requirement) const {
    if (peer.uid != ::geteuid()) return std::unexpected(PeerExecutableRefusal::otherUser);
    if (peer.pid <= 0) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    // The executable is opened by the peer's pid, which the kernel may have given to another
    // process since the peer connected: the file opened must be shown to be the peer's.
    const std::string path = procRoot_ + "/" + std::to_string(peer.pid) + "/exe";
    std::optional<FileDescriptor> executable;
    if (peer.pidfd >= 0) {
        // The pidfd names the peer itself: it still has this pid, and still runs once the file
        // is open, so the pid named no other process while it was opened.
        if (pidOfPidfd(peer.pidfd) != peer.pid) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
        executable.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (executable->get() < 0 || !stillRuns(peer.pidfd)) {
            return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
        }
    } else {
        // Without pidfds: the process under the pid started at the same time before and after
        // the file was opened, so the file is that one process's.
        const auto before = startTime(procRoot_, peer.pid);
        executable.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!before || executable->get() < 0 || startTime(procRoot_, peer.pid) != before) {
            return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
        }
    }
    const auto identity = ExecutableIdentity::read(executable->get());
    if (!identity) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    if (!*identity) return std::unexpected(PeerExecutableRefusal::missingIdentity);
    return checkExecutableIdentity(**identity, requirement);
}

}  // namespace veltrin
