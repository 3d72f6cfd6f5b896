#include "VeltrinRovoriApp/PairingTemporaryExportStoring.hpp"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/FileDescriptor.hpp"
#include "Toolkit/UserRuntimeDirectory.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRovoriApp/PrivateFileWriter.hpp"

namespace veltrin {

namespace {

// The export folder, opened: made 0700 when missing; an existing one must be a directory
// (not a link) of the effective user with no group or other bits. -1 when it is not usable.
int openExportFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Exports made and not yet removed; what is left is deleted when the process exits normally.
struct LiveExports {
    std::mutex lock;
    std::set<std::string> paths;
    ~LiveExports() {
        for (const std::string& path : paths) ::unlink(path.c_str());
    }
};

LiveExports& liveExports() {
    static LiveExports exports;
    return exports;
}

// Deletes the folder's invitation files last changed more than `staleAfterMs` ago.
void sweepStaleExports(int folderFd, std::int64_t staleAfterMs) {
    const int listing = ::dup(folderFd);
    if (listing < 0) return;
    DIR* directory = ::fdopendir(listing);
    if (!directory) {
        ::close(listing);
        return;
    }
    ::rewinddir(directory);
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (!name.ends_with(".vtinvite")) continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
        if (now - changed > std::chrono::milliseconds(staleAfterMs)) ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(directory);
}

}  // namespace

SystemPairingTemporaryExportStore::SystemPairingTemporaryExportStore(std::filesystem::path parentFolder)
    : parentFolder_(std::move(parentFolder)) {}

std::expected<std::string, PairingShareError> SystemPairingTemporaryExportStore::createExportNow(
    const Bytes& data) const {
    std::filesystem::path parent;
    if (parentFolder_) {
        parent = *parentFolder_;
    } else {
        auto runtime = userRuntimeDirectory();
        if (!runtime) return std::unexpected(PairingShareError::exportFailed);
        parent = *runtime;
    }
    const auto folder = parent / folderName;
    FileDescriptor folderFd(openExportFolder(folder));
    if (folderFd.get() < 0) return std::unexpected(PairingShareError::exportFailed);

    sweepStaleExports(folderFd.get(), staleAfterMs);

    const std::string name = makeLowercaseUuid() + ".vtinvite";
    if (writePrivateFileAt(folderFd.get(), name, data) != 0) return std::unexpected(PairingShareError::exportFailed);
    // The file as it now stands must be a private regular file.
    struct stat info {};
    if (::fchmodat(folderFd.get(), name.c_str(), 0600, 0) != 0 ||
        ::fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & 0777) != 0600) {
        ::unlinkat(folderFd.get(), name.c_str(), 0);
        return std::unexpected(PairingShareError::exportFailed);
    }
    std::string path = (folder / name).string();
    const std::lock_guard guard(liveExports().lock);
    liveExports().paths.insert(path);
    return path;
}

asio::awaitable<std::expected<std::string, PairingShareError>> SystemPairingTemporaryExportStore::createExport(
    Bytes data) {
    co_return co_await runDetached([&] { return createExportNow(data); });
}

asio::awaitable<void> SystemPairingTemporaryExportStore::removeExportBestEffort(std::string path) {
    co_await runDetached([&] { removeExportNow(path); });
}

void SystemPairingTemporaryExportStore::removeExportNow(const std::string& path) {
    ::unlink(path.c_str());
    const std::lock_guard guard(liveExports().lock);
    liveExports().paths.erase(path);
}

}  // namespace veltrin
