#include "InputInjectionIPC/LocalSeqPacketLink.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace veltrin {

namespace {
// SO_PEERPIDFD (Linux 6.5), for headers that do not have it yet.
#ifdef SO_PEERPIDFD
constexpr int peerPidfdOption = SO_PEERPIDFD;
#else
constexpr int peerPidfdOption = 77;
#endif
}  // namespace

std::shared_ptr<LocalSeqPacketLink> LocalSeqPacketLink::adopt(int fd, std::size_t maximumMessageBytes) {
    return std::shared_ptr<LocalSeqPacketLink>(new LocalSeqPacketLink(fd, maximumMessageBytes));
}

LocalSeqPacketLink::~LocalSeqPacketLink() {
    if (fd_ >= 0) ::close(fd_);
    if (peerPidfd_ >= 0) ::close(peerPidfd_);
}

std::optional<LocalPeerCredentials> LocalSeqPacketLink::peerCredentials() const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    if (peerPidfd_ < 0) {
        int pidfd = -1;
        socklen_t pidfdLength = sizeof pidfd;
        if (::getsockopt(fd_, SOL_SOCKET, peerPidfdOption, &pidfd, &pidfdLength) == 0) {
            peerPidfd_ = pidfd;
        } else if (errno != ENOPROTOOPT) {
            return std::nullopt;  // the kernel has pidfds, but the peer has already ended
        }
    }
    return LocalPeerCredentials{credentials.pid, credentials.uid, credentials.gid, peerPidfd_};
}

void LocalSeqPacketLink::start(std::function<void(ByteView)> onMessage, std::function<void()> onClosed,
                               std::optional<std::chrono::milliseconds> firstMessageTimeLimit) {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    try {
        std::thread([self = shared_from_this(), onMessage, onClosed, firstMessageTimeLimit] {
            self->readLoop(onMessage, onClosed, firstMessageTimeLimit);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (a task limit): the link ends instead of the program.
        {
            std::lock_guard lock(mutex_);
            if (fd_ >= 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        onClosed();
    }
}

void LocalSeqPacketLink::readLoop(std::function<void(ByteView)> onMessage, std::function<void()> onClosed,
                                  std::optional<std::chrono::milliseconds> firstMessageTimeLimit) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
    }
    const auto setReceiveTimeLimit = [fd](std::chrono::milliseconds limit) {
        const timeval value{static_cast<time_t>(limit.count() / 1000),
                            static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    };
    // The limit is a receive time-out on the socket until the first message (EAGAIN ends the link).
    if (fd >= 0 && firstMessageTimeLimit) setReceiveTimeLimit(*firstMessageTimeLimit);
    bool first = true;
    Bytes buffer(maximumMessageBytes_ + 1);
    while (fd >= 0) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || static_cast<std::size_t>(n) > maximumMessageBytes_) break;
        if (first && firstMessageTimeLimit) setReceiveTimeLimit(std::chrono::milliseconds(0));
        first = false;
        onMessage(ByteView(buffer.data(), static_cast<std::size_t>(n)));
    }
    {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    onClosed();
}

bool LocalSeqPacketLink::send(ByteView message) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    for (;;) {
        const ssize_t n = ::send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n == static_cast<ssize_t>(message.size())) return true;
        ::shutdown(fd_, SHUT_RDWR);
        return false;
    }
}

void LocalSeqPacketLink::close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // Wakes the reader, which closes the descriptor and reports the end.
    ::shutdown(fd_, SHUT_RDWR);
    if (!started_) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace veltrin
