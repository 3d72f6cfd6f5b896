#include "VeltrinRuntime/ConfigStore.hpp"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "RovoriMetrics/Journal.hpp"

namespace veltrin {

std::expected<std::filesystem::path, ConfigurationError> ConfigStore::directory() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int failure = 0;
    while ((failure = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (failure != 0) return std::unexpected(fileSystemError(failure));
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::unexpected(fileSystemError(ENOENT));
    return std::filesystem::path(found->pw_dir) / ".local" / "share" / folderName;
}

std::expected<std::filesystem::path, ConfigurationError> ConfigStore::journalURL() {
    auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    return journalURL(*folder);
}

std::filesystem::path ConfigStore::journalURL(const std::filesystem::path& directory) {
    return directory / std::string(Journal::fileName);
}

}  // namespace veltrin
