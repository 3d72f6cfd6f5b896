#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <optional>
#include <utility>

#include "Toolkit/FileDescriptor.hpp"

namespace veltrin::bench {

// The two ends of a TCP connection over loopback, Nagle off on both as the link has it:
// first the connecting end, then the accepted one. Nothing when the machine refuses one.
inline std::optional<std::pair<FileDescriptor, FileDescriptor>> loopbackTcpPair() {
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    FileDescriptor connecting(::socket(AF_INET, SOCK_STREAM, 0));
    if (connecting.get() < 0 || ::connect(connecting.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return std::nullopt;
    }
    FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
    if (accepted.get() < 0) return std::nullopt;
    const int on = 1;
    ::setsockopt(connecting.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return std::pair(std::move(connecting), std::move(accepted));
}

}  // namespace veltrin::bench
