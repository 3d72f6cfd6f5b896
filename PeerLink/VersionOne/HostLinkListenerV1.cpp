#include "PeerLink/VersionOne/HostLinkListenerV1.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PeerLink/Handshake.hpp"
#include "PeerLink/LinkAppPayload.hpp"
#include "PeerLink/VersionOne/Hello.hpp"

namespace veltrin {

std::shared_ptr<HostLinkListenerV1> HostLinkListenerV1::make(ByteView psk, AdvertiserFactory makeAdvertiser, Clock clock,
                                                     std::chrono::nanoseconds keyProofTimeout) {
    return std::shared_ptr<HostLinkListenerV1>(
        new HostLinkListenerV1(psk, std::move(makeAdvertiser), std::move(clock), keyProofTimeout));
}

HostLinkListenerV1::HostLinkListenerV1(ByteView psk, AdvertiserFactory makeAdvertiser, Clock clock,
                               std::chrono::nanoseconds keyProofTimeout)
    : queue_(std::make_shared<SerialQueue>("veltrin.listener")), psk_(psk), clock_(std::move(clock)),
      makeAdvertiser_(std::move(makeAdvertiser)), keyProofTimeout_(keyProofTimeout) {}

HostLinkListenerV1::~HostLinkListenerV1() {
    // Connections and the listening socket belong to the queue: close them there and wait
    // (inline when the last reference goes on the queue).
    queue_->sync([this] {
        if (candidate_) candidate_->teardown();
        if (peer_) peer_->teardown();
        candidate_.reset();
        peer_.reset();
        if (listener_) listener_->close();
        listener_.reset();
        if (advertiser_) advertiser_->stop();
        advertiser_.reset();
        candidateTimer_.reset();
    });
}

void HostLinkListenerV1::setOnReport(ReportHandler handler) {
    queue_->async([weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onReport_ = std::move(handler);
    });
}

void HostLinkListenerV1::setOnLinkStateChange(LinkStateHandler handler) {
    queue_->async([weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onLinkStateChange_ = std::move(handler);
    });
}

std::expected<std::uint16_t, ListenerStartError> HostLinkListenerV1::start(std::optional<std::uint16_t> port,
                                                                       std::optional<std::string> serviceName) {
    if (queue_->isCurrent()) {
        std::fputs("HostLinkListenerV1::start must not be called on the listener's queue\n", stderr);
        std::abort();
    }
    std::optional<std::uint16_t> boundPort;
    queue_->sync([&] {
        if (started_) return;
        started_ = true;
        auto opened = LinkTcpAcceptor::open(queue_, port.value_or(0));
        if (!opened) return;
        listener_ = *opened;
        std::weak_ptr<HostLinkListenerV1> weak = weak_from_this();
        listener_->startAccepting([weak](asio::ip::tcp::socket socket) {
            if (auto self = weak.lock()) self->accept(std::move(socket));
        });
        boundPort = listener_->port();
    });
    if (!boundPort) return std::unexpected(ListenerStartError::listening());
    if (!serviceName) return *boundPort;

    std::unique_ptr<ServiceAdvertising> advertiser = makeAdvertiser_ ? makeAdvertiser_() : nullptr;
    const DnsSdServiceDescription service{*serviceName, std::string(veltrinDnsSdType), std::nullopt, {}};
    auto advertised = advertiser ? advertiser->start(service, *boundPort)
                                 : std::unexpected(DnsSdBrowserError::browseFailed(0));
    if (!advertised) {
        queue_->sync([&] {
            if (listener_) listener_->close();
            listener_.reset();
        });
        return std::unexpected(ListenerStartError::advertising(advertised.error()));
    }
    queue_->sync([&] { advertiser_ = std::move(advertiser); });
    return *boundPort;
}

void HostLinkListenerV1::accept(asio::ip::tcp::socket socket) {
    closeCandidate();
    auto half = Handshake::makeHalf();
    if (!half) return;  // no randomness: refuse the connection (the socket closes here)
    candidateHalf_ = std::move(*half);
    ++candidateGeneration_;

    auto connection = FrameConnection::accepted(std::move(socket));
    candidate_ = connection;
    std::weak_ptr<HostLinkListenerV1> weak = weak_from_this();
    std::weak_ptr<FrameConnection> weakConnection = connection;
    connection->onFrame = [weak, weakConnection](Bytes frame) {
        auto self = weak.lock();
        auto from = weakConnection.lock();
        if (self && from) self->handleFrame(from, std::move(frame));
    };
    connection->onClosed = [weak, weakConnection] {
        auto self = weak.lock();
        auto from = weakConnection.lock();
        if (self && from) self->connectionClosed(from);
    };
    connection->start(*queue_);
    if (auto hello = Hello{"host", candidateHalf_}.encoded()) connection->sendFrame(std::move(*hello));

    candidateTimer_ = queue_->schedule(keyProofTimeout_, std::nullopt,
                                       [weak, weakConnection, generation = candidateGeneration_] {
                                           auto self = weak.lock();
                                           if (!self || self->candidateGeneration_ != generation) return;
                                           if (self->candidate_ && self->candidate_ == weakConnection.lock()) {
                                               self->closeCandidate();
                                           }
                                       });
}

void HostLinkListenerV1::handleFrame(const std::shared_ptr<FrameConnection>& connection, Bytes frame) {
    if (connection == peer_) {
        handlePeerFrame(std::move(frame));
    } else if (connection == candidate_) {
        handleCandidateFrame(std::move(frame));
    }
}

void HostLinkListenerV1::handleCandidateFrame(Bytes frame) {
    if (!candidateChannel_) {
        auto hello = Hello::decode(frame);
        if (!hello || hello->role != "satellite") {
            closeCandidate();
            return;
        }
        SecureChannel channel(psk_.view(), Handshake::sessionID(candidateHalf_, hello->half), /*isHost=*/true);
        if (auto finished = channel.seal(Handshake::legacyFinishedPayload())) candidate_->sendFrame(std::move(*finished));
        candidateChannel_ = std::move(channel);
        return;
    }
    auto plaintext = candidateChannel_->open(frame);
    if (!plaintext || !std::ranges::equal(*plaintext, Handshake::legacyFinishedPayload())) {
        closeCandidate();
        return;
    }
    auto provenConnection = std::move(candidate_);
    auto provenChannel = std::move(candidateChannel_);
    candidate_.reset();
    candidateChannel_.reset();
    closePeer();
    peer_ = std::move(provenConnection);
    peerChannel_ = std::move(provenChannel);
    if (onLinkStateChange_) onLinkStateChange_(true);
}

void HostLinkListenerV1::handlePeerFrame(Bytes frame) {
    const double arrivalAtMs = clock_ ? clock_() : 0;
    if (!peerChannel_) return;
    auto plaintext = peerChannel_->open(frame);
    if (!plaintext) return;  // a record that does not open is dropped; the link stays
    auto payload = LinkAppPayload::decode(*plaintext);
    if (!payload) return;
    if (const GazeReport* report = payload->asGaze(); report && onReport_) onReport_(*report, arrivalAtMs);
}

void HostLinkListenerV1::connectionClosed(const std::shared_ptr<FrameConnection>& connection) {
    if (connection == peer_) {
        peer_.reset();
        peerChannel_.reset();
        if (onLinkStateChange_) onLinkStateChange_(false);
    } else if (connection == candidate_) {
        candidate_.reset();
        candidateChannel_.reset();
    }
}

void HostLinkListenerV1::closeCandidate() {
    if (!candidate_) return;
    auto connection = std::move(candidate_);
    candidate_.reset();
    candidateChannel_.reset();
    connection->teardown();
}

void HostLinkListenerV1::closePeer() {
    if (!peer_) return;
    auto connection = std::move(peer_);
    peer_.reset();
    peerChannel_.reset();
    connection->teardown();
    if (onLinkStateChange_) onLinkStateChange_(false);
}

void HostLinkListenerV1::sendPing(std::uint64_t id) {
    queue_->async([weak = weak_from_this(), id] {
        auto self = weak.lock();
        if (!self || !self->peerChannel_) return;
        auto body = LinkAppPayload::ping(PathPing{id}).encode();
        if (!body) return;
        auto record = self->peerChannel_->seal(*body);
        if (record && self->peer_) self->peer_->sendFrame(std::move(*record));
    });
}

void HostLinkListenerV1::stop(std::function<void()> completion) {
    auto run = [weak = weak_from_this(), completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            if (self->candidate_) self->candidate_->teardown();
            if (self->peer_) self->peer_->teardown();
            if (self->listener_) self->listener_->close();
            if (self->advertiser_) self->advertiser_->stop();
            if (self->candidateTimer_) self->candidateTimer_->cancel();
            self->listener_.reset();
            self->advertiser_.reset();
            self->candidate_.reset();
            self->candidateChannel_.reset();
            self->peer_.reset();
            self->peerChannel_.reset();
            self->candidateTimer_.reset();
            self->onReport_ = nullptr;
            self->onLinkStateChange_ = nullptr;
        }
        if (completion) completion();
    };
    queue_->async(std::move(run));
}

}  // namespace veltrin
