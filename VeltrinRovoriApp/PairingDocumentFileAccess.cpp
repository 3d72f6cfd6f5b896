#include "VeltrinRovoriApp/PairingDocumentFileAccess.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/FileDescriptor.hpp"

namespace veltrin {

std::expected<Bytes, FileSystemError> SystemPairingDocumentFileAccess::readNow(const std::string& path,
                                                                               std::size_t maximumByteCount) {
    // O_NONBLOCK: opening a FIFO with no writer must not wait for one.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(FileSystemError{errno});
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileSystemError{errno});
    if (S_ISDIR(info.st_mode)) return std::unexpected(FileSystemError{EISDIR});
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileSystemError{EINVAL});

    const std::size_t limit = maximumByteCount + 1;
    Bytes bytes(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, limit - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FileSystemError{errno});
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

asio::awaitable<std::expected<Bytes, FileSystemError>> SystemPairingDocumentFileAccess::read(
    std::string path, std::size_t maximumByteCount) {
    co_return co_await runDetached([&] { return readNow(path, maximumByteCount); });
}

asio::awaitable<void> SystemPairingDocumentFileAccess::removeBestEffort(std::string path) {
    co_await runDetached([&] { ::unlink(path.c_str()); });
}

}  // namespace veltrin
