#include "PeerLink/LinkTcpAcceptor.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/socket_base.hpp>

namespace veltrin {

LinkTcpAcceptor::AfterAcceptError LinkTcpAcceptor::afterAcceptError(const std::error_code& error) {
    if (error == asio::error::operation_aborted) return AfterAcceptError::stop;
    if (error.category() == asio::error::get_system_category()) {
        switch (error.value()) {
            // One connection failed before or while it was taken; the next may be fine.
            case ECONNABORTED:
            case ECONNRESET:
            case EINTR:
            case EAGAIN:
            case EPROTO:
            case ENOPROTOOPT:
            case ENETDOWN:
            case ENETUNREACH:
            case EHOSTDOWN:
            case EHOSTUNREACH:
            case ENONET:
            case EOPNOTSUPP:
            case ETIMEDOUT:
            case EPERM:  // a firewall rule refused this connection
                return AfterAcceptError::acceptAgain;
            default:
                break;
        }
    }
    // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unforeseen: the pending connection
    // stays queued in the kernel, so wait a little before trying again.
    return AfterAcceptError::acceptAfterPause;
}

LinkTcpAcceptor::LinkTcpAcceptor(std::shared_ptr<SerialQueue> queue)
    : queue_(std::move(queue)), acceptor_(queue_->context()) {}

LinkTcpAcceptor::~LinkTcpAcceptor() {
    std::error_code ignored;
    acceptor_.close(ignored);
}

std::expected<std::shared_ptr<LinkTcpAcceptor>, std::error_code> LinkTcpAcceptor::open(
    std::shared_ptr<SerialQueue> queue, std::uint16_t port) {
    std::shared_ptr<LinkTcpAcceptor> self(new LinkTcpAcceptor(std::move(queue)));
    auto& acceptor = self->acceptor_;
    const auto listenOn = [&](const asio::ip::tcp& protocol) -> std::error_code {
        std::error_code error;
        std::error_code ignored;
        acceptor.close(ignored);
        acceptor.open(protocol, error);
        if (error) return error;
        if (protocol == asio::ip::tcp::v6()) {
            acceptor.set_option(asio::ip::v6_only(false), error);
            if (error) return error;
        }
        // Lets a restarted listener take its port again while old connections linger
        // in TIME_WAIT; on Linux it never lets two listeners share a port.
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (error) return error;
        acceptor.bind(asio::ip::tcp::endpoint(protocol, port), error);
        if (error) return error;
        acceptor.listen(backlog, error);
        return error;
    };
    std::error_code error = listenOn(asio::ip::tcp::v6());
    if (error == asio::error::address_family_not_supported) error = listenOn(asio::ip::tcp::v4());
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
        return std::unexpected(error);
    }
    auto local = acceptor.local_endpoint(error);
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
        return std::unexpected(error);
    }
    self->port_ = local.port();
    return self;
}

void LinkTcpAcceptor::startAccepting(AcceptHandler handler, Screen screen) {
    if (closed_ || handler_) return;
    handler_ = std::move(handler);
    screen_ = std::move(screen);
    std::error_code ignored;
    acceptor_.non_blocking(true, ignored);
    waitForConnections();
}

void LinkTcpAcceptor::waitForConnections() {
    std::weak_ptr<LinkTcpAcceptor> weak = weak_from_this();
    acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read, [weak](const std::error_code& error) {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        if (error) {
            self->afterError(error);
            return;
        }
        // The frames the same wake-up made ready run first.
        self->queue_->async([weak] {
            if (auto again = weak.lock(); again && !again->closed_) again->takeConnections();
        });
    });
}

void LinkTcpAcceptor::takeConnections() {
    for (int taken = 0; taken < connectionsPerTurn; ++taken) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const std::error_code error(errno, asio::error::get_system_category());
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            afterError(error);
            return;
        }
        std::optional<asio::ip::tcp::endpoint> endpoint;
        if ((peer.ss_family == AF_INET || peer.ss_family == AF_INET6) && peerLength <= asio::ip::tcp::endpoint().capacity()) {
            endpoint.emplace();
            std::memcpy(endpoint->data(), &peer, peerLength);
            endpoint->resize(peerLength);
        }
        if (screen_ && !screen_(endpoint)) {
            ::close(fd);
        } else {
            Socket socket(queue_->context());
            std::error_code error;
            socket.assign(peer.ss_family == AF_INET ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), fd, error);
            if (error) {
                ::close(fd);
            } else {
                configureLinkSocket(socket);
                handler_(std::move(socket));
            }
        }
        if (closed_) return;
    }
    // Then the next turn, after the work this one queued.
    queue_->async([weak = weak_from_this()] {
        if (auto again = weak.lock(); again && !again->closed_) again->waitForConnections();
    });
}

void LinkTcpAcceptor::afterError(const std::error_code& error) {
    switch (afterAcceptError(error)) {
        case AfterAcceptError::stop:
            return;
        case AfterAcceptError::acceptAgain:
            waitForConnections();
            return;
        case AfterAcceptError::acceptAfterPause:
            pause_ = queue_->schedule(pauseAfterShortage, std::nullopt, [weak = weak_from_this()] {
                if (auto again = weak.lock(); again && !again->closed_) again->waitForConnections();
            });
            return;
    }
}

void LinkTcpAcceptor::close() {
    if (closed_) return;
    closed_ = true;
    handler_ = nullptr;
    if (pause_) pause_->cancel();
    pause_.reset();
    std::error_code ignored;
    acceptor_.close(ignored);
}

void configureLinkSocket(asio::ip::tcp::socket& socket) {
    std::error_code ignored;  // a socket that refuses keeps working, only slower
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

asio::ip::tcp::socket makeLinkDialSocket(SerialQueue& queue, const asio::ip::tcp::endpoint& target) {
    asio::ip::tcp::socket socket(queue.context());
    std::error_code error;
    socket.open(target.protocol(), error);
    // A socket that cannot be opened is left closed: its dial then fails and is reported.
    if (!error) configureLinkSocket(socket);
    return socket;
}

}  // namespace veltrin
