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

}  // namespace

std::expected<void, PeerExecutableRefusal> LocalInjectorPeerRequirementChecker::check(
    const LocalPeerCredentials& peer, std::string_view requirement) const {
    if (peer.uid != ::geteuid()) return std::unexpected(PeerExecutableRefusal::otherUser);
    if (peer.pid <= 0) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    // The executable is opened by the peer's pid, which the kernel may have given to another
    // process since the peer connected: the file opened must be shown to be the peer's.
    const std::string path = procRoot_ + "/" + std::to_string(peer.pid) + "/exe";
    // Without a pidfd nothing shows that the process now under the pid is the one that connected.
    if (peer.pidfd < 0) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    // The pidfd names the peer itself (a pidfd the peer sent is shown to here): it still has
    // this pid, and still runs once the file is open, so the pid named no other process while
    // it was opened.
    if (pidOfPidfd(peer.pidfd) != peer.pid) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    const FileDescriptor executable(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (executable.get() < 0 || !stillRuns(peer.pidfd)) {
        return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    }
    const auto identity = ExecutableIdentity::read(executable.get());
    if (!identity) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    if (!*identity) return std::unexpected(PeerExecutableRefusal::missingIdentity);
    return checkExecutableIdentity(**identity, requirement);
}

}  // namespace veltrin
