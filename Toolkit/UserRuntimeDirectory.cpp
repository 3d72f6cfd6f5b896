#include "Toolkit/UserRuntimeDirectory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace veltrin {

std::string_view description(UserRuntimeDirectoryError::Failure failure) {
    switch (failure) {
        case UserRuntimeDirectoryError::Failure::missing: return "missing";
        case UserRuntimeDirectoryError::Failure::notOwned: return "notOwned";
        case UserRuntimeDirectoryError::Failure::notPrivate: return "notPrivate";
    }
    return "unknown";
}

std::expected<std::string, UserRuntimeDirectoryError> userRuntimeDirectory() {
    return userRuntimeDirectory(::geteuid(), std::getenv("XDG_RUNTIME_DIR"));
}

std::expected<std::string, UserRuntimeDirectoryError> userRuntimeDirectory(uid_t euid, const char* xdgRuntimeDir) {
    // A relative value is no valid setting and is ignored, like an empty one.
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return checkedUserRuntimeDirectory(xdgRuntimeDir, euid);
    return checkedUserRuntimeDirectory("/run/user/" + std::to_string(euid), euid);
}

std::expected<std::string, UserRuntimeDirectoryError> checkedUserRuntimeDirectory(const std::string& path, uid_t euid) {
    using Failure = UserRuntimeDirectoryError::Failure;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(UserRuntimeDirectoryError{Failure::missing, path});
    }
    if (info.st_uid != euid) return std::unexpected(UserRuntimeDirectoryError{Failure::notOwned, path});
    if ((info.st_mode & 07777) != 0700) return std::unexpected(UserRuntimeDirectoryError{Failure::notPrivate, path});
    return path;
}

}  // namespace veltrin
