#include "PeerLink/LiveMotionLaneDatagramBackend.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"

#include <asio/ip/v6_only.hpp>

#include "Toolkit/Uuid.hpp"

namespace veltrin {
namespace {

using asio::ip::udp;

// One byte beyond the largest datagram, so that a longer one shows as truncated.
constexpr std::size_t kReceiveBufferSize = LiveMotionLaneDatagramBackend::maximumDatagramBytes + 1;

// Only datagrams the lane can take are copied and delivered: none empty, none truncated.
bool deliverable(std::size_t received) {
    return received > 0 && received <= LiveMotionLaneDatagramBackend::maximumDatagramBytes;
}

// A datagram the network cannot carry just now (the interface down, no route, a blackhole or
// prohibit route, a firewall rule, the peer's port closed as an earlier ICMP report said, the
// send buffer full) is lost as it would be on the wire, and the lane's probes notice a loss
// that lasts. Only a socket that cannot be used at all fails, which closes the lane.
bool socketUnusable(const std::error_code& error) {
    return error == asio::error::bad_descriptor || error == asio::error::not_socket ||
           error == asio::error::operation_aborted || error == asio::error::shut_down;
}

}  // namespace

template <typename F>
auto LiveMotionLaneDatagramBackend::onQueue(F&& f) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        queue_.sync(f);
    } else {
        // The queue lives as long as this object, so the hop always runs.
        return *queue_.syncResult(f);
    }
}

LiveMotionLaneDatagramBackend::LiveMotionLaneDatagramBackend() : queue_(VELTRIN_APP_BUNDLE_IDENTIFIER ".motion-lane.udp") {}

std::expected<std::shared_ptr<LiveMotionLaneDatagramBackend>, LiveMotionLaneDatagramBackendFailure>
LiveMotionLaneDatagramBackend::listening(std::uint16_t port) {
    std::shared_ptr<LiveMotionLaneDatagramBackend> backend(new LiveMotionLaneDatagramBackend());
    std::error_code error = backend->onQueue([&]() -> std::error_code {
        std::error_code e;
        udp::socket socket(backend->queue_.context());
        // Dual stack where the machine has IPv6, else IPv4 only.
        socket.open(udp::v6(), e);
        if (!e) socket.set_option(asio::ip::v6_only(false), e);
        if (!e) socket.bind(udp::endpoint(udp::v6(), port), e);
        if (e) {
            std::error_code ignored;
            socket.close(ignored);
            e.clear();
            socket.open(udp::v4(), e);
            if (!e) socket.bind(udp::endpoint(udp::v4(), port), e);
        }
        if (e) return e;
        backend->listener_.emplace(std::move(socket));
        return {};
    });
    if (error) return std::unexpected(LiveMotionLaneDatagramBackendFailure{error});
    return backend;
}

std::shared_ptr<LiveMotionLaneDatagramBackend> LiveMotionLaneDatagramBackend::dialing() {
    return std::shared_ptr<LiveMotionLaneDatagramBackend>(new LiveMotionLaneDatagramBackend());
}

LiveMotionLaneDatagramBackend::~LiveMotionLaneDatagramBackend() {
    // Sockets are closed on their queue; pending completions are owed false.
    onQueue([this] {
        auto pending = std::move(pendingSends_);
        pendingSends_.clear();
        std::error_code ignored;
        if (listener_) listener_->close(ignored);
        for (auto& [token, flow] : connections_) {
            if (flow.socket) flow.socket->close(ignored);
        }
        connections_.clear();
        for (auto& [id, completion] : pending) completion(false);
    });
}

asio::ip::address LiveMotionLaneDatagramBackend::normalized(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

MotionLaneRouteToken LiveMotionLaneDatagramBackend::makeToken() {
    const std::string text = makeLowercaseUuid();
    return MotionLaneRouteToken{Bytes(text.begin(), text.end())};
}

void LiveMotionLaneDatagramBackend::observeBoundPort(std::function<void(std::uint16_t)> handler) {
    onQueue([&] {
        boundPortHandler_ = std::move(handler);
        if (currentBoundPort_ && boundPortHandler_) boundPortHandler_(*currentBoundPort_);
    });
}

std::expected<MotionLaneRouteToken, LiveMotionLaneDatagramBackendError> LiveMotionLaneDatagramBackend::registerRemote(
    const std::optional<asio::ip::tcp::endpoint>& tcpEndpoint, std::uint16_t udpPort) {
    if (!tcpEndpoint) {
        return std::unexpected(
            LiveMotionLaneDatagramBackendError{LiveMotionLaneDatagramBackendError::UnsupportedTCPEndpoint{}});
    }
    return registerRemote(tcpEndpoint->address(), udpPort);
}

std::expected<MotionLaneRouteToken, LiveMotionLaneDatagramBackendError> LiveMotionLaneDatagramBackend::registerRemote(
    const asio::ip::address& host, std::uint16_t udpPort) {
    return onQueue([&]() -> std::expected<MotionLaneRouteToken, LiveMotionLaneDatagramBackendError> {
        if (closed_) {
            return std::unexpected(LiveMotionLaneDatagramBackendError{LiveMotionLaneDatagramBackendError::Closed{}});
        }
        if (udpPort == 0) {
            return std::unexpected(
                LiveMotionLaneDatagramBackendError{LiveMotionLaneDatagramBackendError::InvalidPort{udpPort}});
        }
        MotionLaneRouteToken token = makeToken();
        Flow flow;
        flow.remote = udp::endpoint(normalized(host), udpPort);
        flow.createdOrder = ++nextFlowOrder_;
        auto& stored = connections_.emplace(token, std::move(flow)).first->second;
        if (started_) startFlow(token, stored);
        return token;
    });
}

void LiveMotionLaneDatagramBackend::start(Receive receive) {
    onQueue([&] {
        if (started_ || closed_) return;
        started_ = true;
        receiver_ = std::move(receive);
        if (listener_) {
            std::error_code error;
            auto local = listener_->local_endpoint(error);
            // Ready: the port is known; report it from the queue, as a listener state would.
            if (!error) {
                std::weak_ptr<LiveMotionLaneDatagramBackend> weak = weak_from_this();
                const std::uint64_t generation = generation_;
                const std::uint16_t port = local.port();
                queue_.async([weak, generation, port] {
                    auto self = weak.lock();
                    if (!self || self->closed_ || self->generation_ != generation) return;
                    self->currentBoundPort_ = port;
                    if (self->boundPortHandler_) self->boundPortHandler_(port);
                });
            }
            receiveBuffer_.resize(kReceiveBufferSize);
            receiveOnListener();
            return;
        }
        for (auto& [token, flow] : connections_) startFlow(token, flow);
    });
}

void LiveMotionLaneDatagramBackend::receiveOnListener() {
    std::weak_ptr<LiveMotionLaneDatagramBackend> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    listener_->async_receive_from(
        asio::buffer(receiveBuffer_), receiveSource_, [weak, generation](const std::error_code& error, std::size_t n) {
            auto self = weak.lock();
            if (!self || self->closed_ || self->generation_ != generation) return;
            if (error == asio::error::operation_aborted) return;
            // Errors on an unconnected UDP socket (an ICMP report for an earlier send) do not
            // end listening; anything else is simply the next datagram.
            if (!error && deliverable(n)) {
                self->acceptInbound(self->receiveSource_,
                                    Bytes(self->receiveBuffer_.begin(), self->receiveBuffer_.begin() + n));
            }
            if (!self->closed_ && self->listener_ && self->listener_->is_open()) self->receiveOnListener();
        });
}

void LiveMotionLaneDatagramBackend::acceptInbound(const udp::endpoint& rawSource, Bytes datagram) {
    const udp::endpoint source(normalized(rawSource.address()), rawSource.port());
    auto known = inboundBySource_.find(source);
    MotionLaneRouteToken token;
    if (known != inboundBySource_.end()) {
        token = known->second;
    } else {
        if (connections_.size() >= maximumInboundFlows) {
            // Make room by forgetting the oldest flow nobody has answered.
            auto victim = connections_.end();
            for (auto it = connections_.begin(); it != connections_.end(); ++it) {
                if (!it->second.sentTo && (victim == connections_.end() ||
                                           it->second.createdOrder < victim->second.createdOrder)) {
                    victim = it;
                }
            }
            if (victim == connections_.end()) return;
            removeFlow(MotionLaneRouteToken{victim->first});
        }
        token = makeToken();
        Flow flow;
        flow.remote = source;
        flow.createdOrder = ++nextFlowOrder_;
        connections_.emplace(token, std::move(flow));
        inboundBySource_.emplace(source, token);
    }
    if (receiver_) receiver_(std::move(datagram), token);
}

void LiveMotionLaneDatagramBackend::startFlow(const MotionLaneRouteToken& token, Flow& flow) {
    if (listener_) return;  // inbound flows share the listening socket
    auto socket = std::make_shared<udp::socket>(queue_.context());
    std::error_code error;
    socket->connect(flow.remote, error);  // opens the socket; no packet is sent
    if (error) {
        removeFlow(token);
        return;
    }
    flow.socket = socket;
    receiveOnFlow(token, socket);
}

void LiveMotionLaneDatagramBackend::receiveOnFlow(MotionLaneRouteToken token, std::shared_ptr<udp::socket> socket) {
    std::weak_ptr<LiveMotionLaneDatagramBackend> weak = weak_from_this();
    std::weak_ptr<udp::socket> weakSocket = socket;
    const std::uint64_t generation = generation_;
    // Each flow has its own buffer so flows never overwrite each other's datagrams.
    auto buffer = std::make_shared<Bytes>(kReceiveBufferSize);
    socket->async_receive(asio::buffer(*buffer), [weak, weakSocket, generation, token, buffer](
                                                     const std::error_code& error, std::size_t n) {
        auto self = weak.lock();
        auto flowSocket = weakSocket.lock();
        if (!self || !flowSocket || self->closed_ || self->generation_ != generation) return;
        if (!error && deliverable(n) && self->receiver_) self->receiver_(Bytes(buffer->begin(), buffer->begin() + n), token);
        // ICMP reports (port closed, host or network unreachable, prohibited) are transient on a
        // connected UDP socket; only a socket that cannot be used ends the flow.
        if (error && socketUnusable(error)) {
            self->removeFlow(token);
            return;
        }
        if (!self->closed_ && self->connections_.contains(token)) self->receiveOnFlow(token, flowSocket);
    });
}

void LiveMotionLaneDatagramBackend::removeFlow(const MotionLaneRouteToken& token) {
    auto it = connections_.find(token);
    if (it == connections_.end()) return;
    if (it->second.socket) {
        std::error_code ignored;
        it->second.socket->close(ignored);
    }
    for (auto s = inboundBySource_.begin(); s != inboundBySource_.end(); ++s) {
        if (s->second == token) {
            inboundBySource_.erase(s);
            break;
        }
    }
    connections_.erase(it);
}

void LiveMotionLaneDatagramBackend::send(Bytes datagram, const MotionLaneRouteToken& to, SendCompletion completion) {
    onQueue([&] {
        auto it = connections_.find(to);
        if (closed_ || it == connections_.end()) {
            completion(false);
            return;
        }
        Flow& flow = it->second;
        flow.sentTo = true;
        const std::uint64_t id = ++nextSendID_;
        pendingSends_.emplace(id, std::move(completion));
        auto bytes = std::make_shared<Bytes>(std::move(datagram));
        std::weak_ptr<LiveMotionLaneDatagramBackend> weak = weak_from_this();
        auto done = [weak, id, bytes](const std::error_code& error, std::size_t) {
            auto self = weak.lock();
            if (!self) return;
            auto pending = self->pendingSends_.find(id);
            if (pending == self->pendingSends_.end()) return;
            auto callback = std::move(pending->second);
            self->pendingSends_.erase(pending);
            callback(!error || !socketUnusable(error));
        };
        if (flow.socket) {
            flow.socket->async_send(asio::buffer(*bytes), done);
        } else if (listener_) {
            listener_->async_send_to(asio::buffer(*bytes), flow.remote, done);
        } else {
            // Registered before start: the flow is not open yet.
            auto callback = std::move(pendingSends_[id]);
            pendingSends_.erase(id);
            callback(false);
        }
    });
}

void LiveMotionLaneDatagramBackend::close() {
    onQueue([this] {
        if (closed_) return;
        closed_ = true;
        ++generation_;
        auto pending = std::move(pendingSends_);
        pendingSends_.clear();
        receiver_ = nullptr;
        boundPortHandler_ = nullptr;
        std::error_code ignored;
        if (listener_) listener_->close(ignored);
        for (auto& [token, flow] : connections_) {
            if (flow.socket) flow.socket->close(ignored);
        }
        connections_.clear();
        inboundBySource_.clear();
        for (auto& [id, completion] : pending) completion(false);
    });
}

std::size_t LiveMotionLaneDatagramBackend::flowCount() {
    return onQueue([this] { return connections_.size(); });
}

std::optional<std::uint16_t> LiveMotionLaneDatagramBackend::boundPort() {
    return onQueue([this] { return currentBoundPort_; });
}

}  // namespace veltrin
