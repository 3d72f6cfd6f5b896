#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// The listening TCP socket of a link listener, on the listener's serial queue: one
// dual-stack socket ([::] with IPv4-mapped addresses) on the given port, or 0.0.0.0
// where the host has no IPv6. Accepted connections go to the handler on the queue. Each
// turn takes the connections waiting, a few at most, after the work the queue already held
// (frames of connections accepted before come first); a connection the screen refuses is
// closed as it is taken, before it costs a socket object or a place in the event loop.
// The kernel holds a few hundred connections not yet taken, no more: it hands them over
// first come, first served, so under a flood its queue's depth is how long a satellite's
// connection waits behind the strangers' (a tenth of a second at the thousands a second the
// listener takes even on a busy machine, where the system's default of thousands made it
// seconds). A connection that finds the queue full has its SYN dropped, and its sender's TCP
// sends it again a second later.
//
// The kernel reports some accept failures that concern one connection or a passing
// shortage (the connection was aborted before it was taken, too many open files, no
// buffer space): the acceptor keeps accepting after them, pausing briefly after a
// shortage so the loop does not spin, and stops only when it is closed.
class LinkTcpAcceptor : public std::enable_shared_from_this<LinkTcpAcceptor> {
public:
    using Socket = asio::ip::tcp::socket;
    using AcceptHandler = std::function<void(Socket)>;
    // Whether to keep a connection from this peer (an unknown peer: none); called just before
    // the handler gets the kept one.
    using Screen = std::function<bool(const std::optional<asio::ip::tcp::endpoint>& peer)>;
    // Connections taken in one turn at most.
    static constexpr int connectionsPerTurn = 32;
    // Connections the kernel holds, accepted by TCP but not yet taken.
    static constexpr int backlog = 256;

    enum class AfterAcceptError { stop, acceptAgain, acceptAfterPause };
    static constexpr std::chrono::milliseconds pauseAfterShortage{100};

    // What the accept loop does after `error`: stop only once the acceptor was closed;
    // accept at once after a failure of one connection; pause after anything else.
    static AfterAcceptError afterAcceptError(const std::error_code& error);

    // Binds and listens; the socket's error when that fails (EADDRINUSE for a taken
    // port, at once). On the queue. Accepting begins with startAccepting().
    static std::expected<std::shared_ptr<LinkTcpAcceptor>, std::error_code> open(std::shared_ptr<SerialQueue> queue,
                                                                                std::uint16_t port);
    ~LinkTcpAcceptor();

    LinkTcpAcceptor(const LinkTcpAcceptor&) = delete;
    LinkTcpAcceptor& operator=(const LinkTcpAcceptor&) = delete;

    // On the queue. Without a screen every connection is kept.
    void startAccepting(AcceptHandler handler, Screen screen = {});
    // The bound port.
    std::uint16_t port() const { return port_; }
    // On the queue. No handler runs afterwards. Idempotent.
    void close();

private:
    explicit LinkTcpAcceptor(std::shared_ptr<SerialQueue> queue);
    void waitForConnections();
    // One turn: takes the connections waiting; false when accepting stopped.
    void takeConnections();
    void afterError(const std::error_code& error);

    std::shared_ptr<SerialQueue> queue_;
    asio::ip::tcp::acceptor acceptor_;
    AcceptHandler handler_;
    Screen screen_;
    std::uint16_t port_ = 0;
    bool closed_ = false;
    std::shared_ptr<SerialQueue::Timer> pause_;
};

// The options of every link socket, on an open socket: TCP_NODELAY, since the link
// sends small records (key batches, reports) that must not wait for the peer's delayed
// acknowledgement of the previous one.
void configureLinkSocket(asio::ip::tcp::socket& socket);

// A socket on the queue's context that dials `target`, with the link's options.
asio::ip::tcp::socket makeLinkDialSocket(SerialQueue& queue, const asio::ip::tcp::endpoint& target);

}  // namespace veltrin
