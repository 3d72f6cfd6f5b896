#include "InputInjectionIPC/LocalSeqPacketLink.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The credentials message's one byte; no other message of the link is one byte long.
constexpr std::uint8_t credentialsMarker = 0xC5;
}  // namespace

std::shared_ptr<LocalSeqPacketLink> LocalSeqPacketLink::adopt(int fd, std::size_t maximumMessageBytes,
                                                            LocalPeerPidfdSource pidfdSource) {
    return std::shared_ptr<LocalSeqPacketLink>(new LocalSeqPacketLink(fd, maximumMessageBytes, pidfdSource));
}

LocalSeqPacketLink::~LocalSeqPacketLink() {
    if (fd_ >= 0) ::close(fd_);
    if (peerPidfd_ >= 0) ::close(peerPidfd_);
    if (sentPidfd_ >= 0) ::close(sentPidfd_);
}

bool LocalSeqPacketLink::sendCredentials() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    const int own = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (own < 0) return false;
    std::uint8_t marker = credentialsMarker;
    iovec part{&marker, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &own, sizeof own);
    ssize_t sent;
    do {
        sent = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    ::close(own);
    return sent == 1;
}

bool LocalSeqPacketLink::receiveCredentials(std::chrono::milliseconds limit) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || started_ || sentPidfd_ >= 0) return false;
        fd = fd_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        break;
    }
    // One byte and one descriptor fit; anything longer or carrying more is cut and refused.
    std::uint8_t bytes[2] = {};
    iovec part{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    int pidfd = -1;
    for (cmsghdr* header = received > 0 ? CMSG_FIRSTHDR(&message) : nullptr; header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
            if (pidfd < 0) {
                pidfd = descriptor;
            } else {
                ::close(descriptor);
            }
        }
    }
    const bool wellFormed = received == 1 && bytes[0] == credentialsMarker && pidfd >= 0 &&
                            (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (!wellFormed) {
        if (pidfd >= 0) ::close(pidfd);
        return false;
    }
    std::lock_guard lock(mutex_);
    sentPidfd_ = pidfd;
    return true;
}

std::optional<LocalPeerCredentials> LocalSeqPacketLink::peerCredentials() const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    if (peerPidfd_ < 0 && pidfdSource_ == LocalPeerPidfdSource::kernelThenSent) {
        int pidfd = -1;
        socklen_t pidfdLength = sizeof pidfd;
        if (::getsockopt(fd_, SOL_SOCKET, peerPidfdOption, &pidfd, &pidfdLength) == 0) {
            peerPidfd_ = pidfd;
        } else if (errno != ENOPROTOOPT) {
            return std::nullopt;  // the kernel has pidfds, but the peer has already ended
        }
    }
    return LocalPeerCredentials{credentials.pid, credentials.uid, credentials.gid,
                                peerPidfd_ >= 0 ? peerPidfd_ : sentPidfd_};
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
