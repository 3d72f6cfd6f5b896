#include "InputInjectionIPC/InjectorServiceSocket.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "InputInjectionIPC/InjectorIPCContract.hpp"

namespace veltrin::InjectorServiceSocket {

namespace {

constexpr int socketBufferBytes = 512 * 1024;

std::expected<sockaddr_un, Error> address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return std::unexpected(Error{Failure::pathTooLong});
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

std::expected<int, Error> newSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(Error{Failure::systemError, errno});
    // Room for a whole largest frame in each direction.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socketBufferBytes, sizeof socketBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketBufferBytes, sizeof socketBufferBytes);
    return fd;
}

std::unexpected<Error> failAndClose(int fd, Failure failure, int error = 0) {
    ::close(fd);
    return std::unexpected(Error{failure, error});
}

// No one listens on the socket at `addr`: connecting is refused. Anything else (taken
// into the backlog, a full backlog, a socket of another type) means it is in use.
bool isStale(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (result != 0 && errno == EINTR);
    const bool refused = result != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

}  // namespace

Error runtimeDirectoryError(const UserRuntimeDirectoryError& error) {
    return Error{error.failure == UserRuntimeDirectoryError::Failure::missing ? Failure::runtimeDirectoryUnavailable
                                                                              : Failure::runtimeDirectoryInsecure};
}

std::string_view description(Failure failure) {
    switch (failure) {
        case Failure::runtimeDirectoryUnavailable: return "runtimeDirectoryUnavailable";
        case Failure::runtimeDirectoryInsecure: return "runtimeDirectoryInsecure";
        case Failure::pathTooLong: return "pathTooLong";
        case Failure::pathOccupied: return "pathOccupied";
        case Failure::systemError: return "systemError";
    }
    return "unknown";
}

std::string servicePath(const std::string& directory) {
    return directory + "/" + std::string(InjectorIPCContract::machServiceName);
}

std::expected<int, Error> listenAt(const std::string& path, int backlog) {
    auto addr = address(path);
    if (!addr) return std::unexpected(addr.error());
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0) {
        // Only a socket of our own, left by an earlier run, is ours to remove; one that
        // still answers belongs to a running helper.
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid() || !isStale(*addr)) {
            return std::unexpected(Error{Failure::pathOccupied});
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error{Failure::systemError, errno});
    } else if (errno != ENOENT) {
        return std::unexpected(Error{Failure::systemError, errno});
    }
    auto fd = newSocket();
    if (!fd) return fd;
    if (::bind(*fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return failAndClose(*fd, errno == EADDRINUSE ? Failure::pathOccupied : Failure::systemError, errno);
    }
    if (::listen(*fd, backlog) != 0) return failAndClose(*fd, Failure::systemError, errno);
    return fd;
}

std::string lockPath(const std::string& path) { return path + ".lock"; }

std::expected<ExclusiveListener, Error> listenExclusivelyAt(const std::string& path, int backlog) {
    if (!address(path)) return std::unexpected(Error{Failure::pathTooLong});
    const std::string lockFile = lockPath(path);
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (lock < 0) {
        return std::unexpected(Error{errno == ELOOP ? Failure::pathOccupied : Failure::systemError, errno});
    }
    // Only a plain file of our own guards the path; anything else there is not ours to use.
    struct stat info{};
    if (::fstat(lock, &info) != 0) return failAndClose(lock, Failure::systemError, errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return failAndClose(lock, Failure::pathOccupied);
    int locked;
    do {
        locked = ::flock(lock, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return failAndClose(lock, errno == EWOULDBLOCK ? Failure::pathOccupied : Failure::systemError, errno);
    }
    auto socket = listenAt(path, backlog);
    if (!socket) {
        ::close(lock);
        return std::unexpected(socket.error());
    }
    return ExclusiveListener{*socket, lock};
}

std::expected<int, Error> connectTo(const std::string& path) {
    auto addr = address(path);
    if (!addr) return std::unexpected(addr.error());
    auto fd = newSocket();
    if (!fd) return fd;
    for (;;) {
        if (::connect(*fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) return fd;
        if (errno != EINTR) return failAndClose(*fd, Failure::systemError, errno);
    }
}

}  // namespace veltrin::InjectorServiceSocket
