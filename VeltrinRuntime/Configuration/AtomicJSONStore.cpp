#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Toolkit/FileDescriptor.hpp"

namespace veltrin {

namespace {

int writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

const std::filesystem::file_time_type processStart = std::filesystem::file_time_type::clock::now();

// The configuration files whose interrupted writes may leave a temporary file.
constexpr std::string_view writtenFileNames[] = {"config.json", "draft.json", "invitations.json", "installation.json"};

bool isInterruptedWriteName(const std::string& name) {
    constexpr std::size_t suffixLength = 7;  // ".XXXXXX" of mkostemp
    for (const std::string_view written : writtenFileNames) {
        if (name.size() == 1 + written.size() + suffixLength && name.front() == '.' &&
            name.compare(1, written.size(), written) == 0 && name[1 + written.size()] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

int AtomicJSONStore::flushFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (::fsync(fd.get()) != 0) return errno;
    return 0;
}

std::filesystem::file_time_type processStartTime() { return processStart; }

void removeInterruptedWrites(const std::filesystem::path& folder, std::filesystem::file_time_type olderThan) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isInterruptedWriteName(name) || !it->is_regular_file(error)) continue;
        const auto modified = it->last_write_time(error);
        if (!error && modified < olderThan) std::filesystem::remove(it->path(), error);
        error.clear();
    }
}

std::expected<void, ConfigurationError> makeConfigurationFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    std::vector<std::filesystem::path> missing;
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::unexpected(fileSystemError(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return std::unexpected(fileSystemError(errno));
        missing.push_back(path);
        if (path == path.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(fileSystemError(errno));
    }
    return {};
}

std::expected<void, ConfigurationError> AtomicJSONStore::write(const json::Json& value, Layout layout) const {
    const auto folder = url.parent_path();
    if (auto made = makeConfigurationFolder(folder); !made) return made;
    auto text = layout == Layout::pretty ? json::writePretty(value) : json::write(value);
    if (!text) return std::unexpected(ConfigurationError(text.error()));

    std::string hiddenName(".");
    hiddenName.append(url.filename().string());
    hiddenName.append(".XXXXXX");
    std::string temporary = (folder / hiddenName).string();
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(fileSystemError(errno));
    int failure = writeAll(fd.get(), *text);
    if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
    if (const int closed = fd.reset(); failure == 0) failure = closed;
    if (failure == 0 && ::rename(temporary.c_str(), url.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(fileSystemError(failure));
    }
    // The new file is in place; a failed folder flush is no failed write.
    (void)syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
    return {};
}

std::expected<void, ConfigurationError> AtomicJSONStore::remove() const {
    if (::unlink(url.c_str()) != 0 && errno != ENOENT) return std::unexpected(fileSystemError(errno));
    return {};
}

bool AtomicJSONStore::exists() const {
    struct stat info {};
    return ::lstat(url.c_str(), &info) == 0;
}

std::expected<std::optional<std::string>, ConfigurationError> AtomicJSONStore::read() const {
    // Non-blocking: opening a FIFO put in the file's place must not wait for a writer.
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        // A link whose target is missing names a file that is not there to be read, not no file.
        struct stat link {};
        if (error == ENOENT && ::lstat(url.c_str(), &link) == 0) {
            return std::unexpected(ConfigurationError(ConfigStoreError::corrupted));
        }
        if (error == ENOENT) return std::optional<std::string>();
        return std::unexpected(fileSystemError(error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(fileSystemError(errno));
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maximumFileSize) {
        return std::unexpected(ConfigurationError(ConfigStoreError::corrupted));
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fileSystemError(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grew past the bound while being read.
        if (bytes.size() > maximumFileSize) return std::unexpected(ConfigurationError(ConfigStoreError::corrupted));
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace veltrin
