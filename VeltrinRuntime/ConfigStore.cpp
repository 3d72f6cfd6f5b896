#include "VeltrinRuntime/ConfigStore.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "RovoriMetrics/Journal.hpp"

namespace veltrin {

namespace {

// An environment variable's value when it is an absolute path (the XDG rule: others are ignored).
std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::expected<std::filesystem::path, ConfigurationError> ConfigStore::directory() {
    if (auto data = absoluteFromEnvironment("XDG_DATA_HOME")) return *data / folderName;
    if (auto home = absoluteFromEnvironment("HOME")) return *home / ".local" / "share" / folderName;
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
