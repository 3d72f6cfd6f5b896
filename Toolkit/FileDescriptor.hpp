#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace veltrin {

// Owns a file descriptor and closes it on every path. -1 owns nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }

    // Closes now; the errno of a failed close, or 0 (where that matters, e.g. after writing).
    int reset() {
        int failure = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) failure = errno;
        fd_ = -1;
        return failure;
    }

private:
    int fd_;
};

}  // namespace veltrin
