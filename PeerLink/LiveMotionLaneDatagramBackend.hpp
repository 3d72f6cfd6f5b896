#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "PeerLink/MotionLaneDatagramBackend.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

struct LiveMotionLaneDatagramBackendError {
    struct InvalidPort {
        std::uint16_t port;
        bool operator==(const InvalidPort&) const = default;
    };
    struct UnsupportedTCPEndpoint { bool operator==(const UnsupportedTCPEndpoint&) const = default; };
    struct AlreadyStarted { bool operator==(const AlreadyStarted&) const = default; };
    struct Closed { bool operator==(const Closed&) const = default; };

    std::variant<InvalidPort, UnsupportedTCPEndpoint, AlreadyStarted, Closed> value;
    bool operator==(const LiveMotionLaneDatagramBackendError&) const = default;
};

// A backend failure: one of ours, or the socket error that prevented listening.
using LiveMotionLaneDatagramBackendFailure = std::variant<LiveMotionLaneDatagramBackendError, std::error_code>;

// The motion lane's datagram backend over UDP sockets on a private serial queue.
//
// Listener mode (satellite): one dual-stack UDP socket on the given or any free port;
// every distinct source address and port is a flow with a route token of its own.
// Dialer mode (host): one connected UDP socket per registered remote.
//
// Flows created by unsolicited datagrams are capped: at most `maximumInboundFlows`
// exist at once, and when a new source arrives at the cap the oldest flow that has
// never been sent to (never accepted by the lane) makes room; when every flow has been
// sent to, the new source's datagram is dropped. A sender spraying datagrams from many
// ports therefore never grows memory, and never displaces the flow the lane answers.
class LiveMotionLaneDatagramBackend : public MotionLaneDatagramBackend,
                                      public std::enable_shared_from_this<LiveMotionLaneDatagramBackend> {
public:
    static constexpr std::size_t maximumInboundFlows = 8;
    // The lane's datagram limit: longer datagrams (and empty ones) are dropped unread,
    // before any copy or flow is made for them.
    static constexpr std::size_t maximumDatagramBytes = 1200;

    static std::expected<std::shared_ptr<LiveMotionLaneDatagramBackend>, LiveMotionLaneDatagramBackendFailure>
    listening(std::uint16_t port);
    static std::shared_ptr<LiveMotionLaneDatagramBackend> dialing();

    ~LiveMotionLaneDatagramBackend() override;

    void observeBoundPort(std::function<void(std::uint16_t)> handler);
    // The link's TCP peer (none when it is unknown) with the satellite's offered UDP port.
    std::expected<MotionLaneRouteToken, LiveMotionLaneDatagramBackendError> registerRemote(
        const std::optional<asio::ip::tcp::endpoint>& tcpEndpoint, std::uint16_t udpPort);
    std::expected<MotionLaneRouteToken, LiveMotionLaneDatagramBackendError> registerRemote(
        const asio::ip::address& host, std::uint16_t udpPort);

    void start(Receive receive) override;
    void send(Bytes datagram, const MotionLaneRouteToken& to, SendCompletion completion) override;
    void close() override;

    std::size_t flowCount();
    std::optional<std::uint16_t> boundPort();

    // IPv4 peers seen through a dual-stack socket become plain IPv4; IPv6 keeps its scope.
    static asio::ip::address normalized(const asio::ip::address& address);

private:
    struct Flow {
        asio::ip::udp::endpoint remote;
        std::shared_ptr<asio::ip::udp::socket> socket;  // dialer mode: the flow's own connected socket
        std::uint64_t createdOrder = 0;
        bool sentTo = false;
    };

    LiveMotionLaneDatagramBackend();
    template <typename F>
    auto onQueue(F&& f);

    void receiveOnListener();
    void acceptInbound(const asio::ip::udp::endpoint& from, Bytes datagram);
    void startFlow(const MotionLaneRouteToken& token, Flow& flow);
    void receiveOnFlow(MotionLaneRouteToken token, std::shared_ptr<asio::ip::udp::socket> socket);
    void removeFlow(const MotionLaneRouteToken& token);
    MotionLaneRouteToken makeToken();

    SerialQueue queue_;
    std::optional<asio::ip::udp::socket> listener_;
    Receive receiver_;
    std::function<void(std::uint16_t)> boundPortHandler_;
    std::unordered_map<MotionLaneRouteToken, Flow, MotionLaneRouteTokenHash> connections_;
    std::map<asio::ip::udp::endpoint, MotionLaneRouteToken> inboundBySource_;
    bool started_ = false;
    bool closed_ = false;
    std::uint64_t generation_ = 1;
    std::uint64_t nextFlowOrder_ = 0;
    std::optional<std::uint16_t> currentBoundPort_;
    std::map<std::uint64_t, SendCompletion> pendingSends_;
    std::uint64_t nextSendID_ = 0;
    Bytes receiveBuffer_;
    asio::ip::udp::endpoint receiveSource_;
};

}  // namespace veltrin
