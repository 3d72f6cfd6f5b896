#include "VeltrinRovoriApp/PrivateFileWriter.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Toolkit/FileDescriptor.hpp"
#include "Toolkit/Uuid.hpp"

namespace veltrin {

int writePrivateFileAt(int folderDescriptor, const std::string& name, std::span<const std::uint8_t> bytes) {
    if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
    const std::string temporary = "." + name + "." + makeLowercaseUuid() + ".tmp";
    FileDescriptor fd(::openat(folderDescriptor, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(0600)));
    if (fd.get() < 0) return errno;
    int failure = 0;
    if (::fchmod(fd.get(), 0600) != 0) failure = errno;
    std::size_t done = 0;
    while (failure == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno != EINTR) failure = errno;
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
    struct stat info {};
    if (failure == 0 && ::fstat(fd.get(), &info) != 0) failure = errno;
    if (failure == 0 && (info.st_mode & 0777) != 0600) failure = EPERM;
    if (const int closed = fd.reset(); failure == 0) failure = closed;
    if (failure == 0 && ::renameat(folderDescriptor, temporary.c_str(), folderDescriptor, name.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlinkat(folderDescriptor, temporary.c_str(), 0);
        return failure;
    }
    ::fsync(folderDescriptor);
    return 0;
}

int writePrivateFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path file(path);
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0) return errno;
    return writePrivateFileAt(folderFd.get(), file.filename().string(), bytes);
}

}  // namespace veltrin
