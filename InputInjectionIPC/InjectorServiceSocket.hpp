#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "Toolkit/UserRuntimeDirectory.hpp"

namespace veltrin {

// Where and how the helper's local service lives: a SOCK_SEQPACKET Unix-domain socket named
// after the helper's bundle identifier in the user's runtime folder (Toolkit/UserRuntimeDirectory.hpp).
namespace InjectorServiceSocket {

enum class Failure {
    runtimeDirectoryUnavailable,  // the runtime folder is missing, not a directory, or a symbolic link
    runtimeDirectoryInsecure,     // the runtime folder is not owned by the user, or not mode 0700
    pathTooLong,                  // does not fit a socket address
    pathOccupied,                 // a live socket, or something other than the user's own socket, is at the path
    systemError,                  // socket, bind, listen or connect failed (see `error`)
};

struct Error {
    Failure failure;
    int error = 0;  // the system error number, for systemError
    bool operator==(const Error&) const = default;
};

std::string_view description(Failure failure);

// The failure of a runtime folder that is missing or fails its checks.
Error runtimeDirectoryError(const UserRuntimeDirectoryError& error);

// `<directory>/<helper bundle identifier>`.
std::string servicePath(const std::string& directory);

// A listening socket at `path`. A stale socket owned by the user (connecting to it is refused) is
// removed first; anything else at the path (a socket that still answers, a symbolic link, a file,
// another user's socket) is left alone and fails with pathOccupied.
std::expected<int, Error> listenAt(const std::string& path, int backlog = 4);

// A listening socket and the lock that guards its path. Both descriptors are the caller's: the
// lock is held as long as the socket serves, and closed only after the path has been removed.
struct ExclusiveListener {
    int socket = -1;
    int pathLock = -1;
};

// `<path>.lock`: the file whose exclusive lock (flock) its holder keeps while it serves at `path`.
std::string lockPath(const std::string& path);

// listenAt, decided under the exclusive lock of lockPath(path): of processes starting together
// over a stale socket exactly one listens, the others fail with pathOccupied (as does anyone
// while the holder runs). The lock file stays; a process that ends releases its lock.
std::expected<ExclusiveListener, Error> listenExclusivelyAt(const std::string& path, int backlog = 4);

// A socket connected to `path`.
std::expected<int, Error> connectTo(const std::string& path);

}  // namespace InjectorServiceSocket
}  // namespace veltrin
