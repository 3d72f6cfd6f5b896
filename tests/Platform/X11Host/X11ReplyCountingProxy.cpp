#include "X11ReplyCountingProxy.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace veltrin::testing_x11 {
namespace {

// The server's side of the stream: first the set-up answer (8 bytes and 4 × its length at 6),
// then 32-byte errors and events, and replies and generic events that carry 4 × their length
// (at 4) more. Byte order: the client's, which on this machine is little-endian like ours.
class ServerStream {
public:
    // Takes `bytes` as they come; answers how many replies they completed.
    unsigned take(const unsigned char* bytes, std::size_t count) {
        unsigned completed = 0;
        pending_.insert(pending_.end(), bytes, bytes + count);
        std::size_t at = 0;
        for (;;) {
            const std::size_t left = pending_.size() - at;
            const unsigned char* message = pending_.data() + at;
            std::size_t length = 0;
            if (!setUpDone_) {
                if (left < 8) break;
                length = 8 + 4 * std::size_t{std::uint16_t(message[6] | message[7] << 8)};
            } else {
                if (left < 32) break;
                length = 32;
                const unsigned type = message[0] & 0x7f;
                if (type == 1 || type == 35) {
                    std::uint32_t extra = 0;
                    std::memcpy(&extra, message + 4, sizeof extra);
                    length += 4 * std::size_t{extra};
                }
            }
            if (left < length) break;
            if (setUpDone_ && message[0] == 1) ++completed;
            setUpDone_ = true;
            at += length;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
        return completed;
    }

private:
    bool setUpDone_ = false;
    std::vector<unsigned char> pending_;
};

bool writeAll(int fd, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

X11ReplyCountingProxy::X11ReplyCountingProxy(const std::string& displayName) {
    if (displayName.size() < 2 || displayName[0] != ':') return;
    serverSocket_ = "/tmp/.X11-unix/X" + displayName.substr(1, displayName.find('.') - 1);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // X over TCP listens on 6000 + the display number; any free port above it will do.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::listen(listener_, 1) != 0 ||
        ntohs(address.sin_port) <= 6000 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        return;
    }
    displayName_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
    thread_ = std::thread([this] { relay(); });
}

X11ReplyCountingProxy::~X11ReplyCountingProxy() {
    if (thread_.joinable()) {
        const char stop = 0;
        (void)::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void X11ReplyCountingProxy::relay() {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(waiting, 2, -1) <= 0 || (waiting[1].revents != 0)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, serverSocket_.c_str(), sizeof address.sun_path - 1);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        return;
    }
    ServerStream stream;
    unsigned char buffer[65536];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 || fds[2].revents != 0) break;
        if (fds[0].revents != 0) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0 || !writeAll(server, buffer, static_cast<std::size_t>(got))) break;
        }
        if (fds[1].revents != 0) {
            const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            replies_.fetch_add(stream.take(buffer, static_cast<std::size_t>(got)));
            if (!writeAll(client, buffer, static_cast<std::size_t>(got))) break;
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace veltrin::testing_x11
