#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace veltrin {

// The user's runtime folder, where the programs meet (the helper's local socket): the
// XDG_RUNTIME_DIR environment variable when it holds an absolute path, else /run/user/<euid>.
// It is used only when it is a real directory (not a symbolic link) owned by the user with
// mode 0700; every user of that folder asks here.
struct UserRuntimeDirectoryError {
    enum class Failure {
        missing,      // nothing there, not a directory, or a symbolic link
        notOwned,     // owned by another user
        notPrivate,   // its mode is not 0700
    };
    Failure failure;
    std::string path;  // the folder that was checked
    bool operator==(const UserRuntimeDirectoryError&) const = default;
};

std::string_view description(UserRuntimeDirectoryError::Failure failure);

// The runtime folder of the effective user of this process, from its environment.
std::expected<std::string, UserRuntimeDirectoryError> userRuntimeDirectory();

// The same for `euid` and the value of XDG_RUNTIME_DIR (null when unset).
std::expected<std::string, UserRuntimeDirectoryError> userRuntimeDirectory(uid_t euid, const char* xdgRuntimeDir);

// `path` when it is a real directory owned by `euid` with mode 0700.
std::expected<std::string, UserRuntimeDirectoryError> checkedUserRuntimeDirectory(const std::string& path, uid_t euid);

}  // namespace veltrin
