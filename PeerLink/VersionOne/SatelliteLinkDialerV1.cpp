#include "PeerLink/VersionOne/SatelliteLinkDialerV1.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "PeerLink/Handshake.hpp"
#include "PeerLink/LinkAppPayload.hpp"
#include "PeerLink/LinkTcpAcceptor.hpp"
#include "PeerLink/OneShotBool.hpp"
#include "PeerLink/VersionOne/Hello.hpp"

namespace veltrin {

std::shared_ptr<SatelliteLinkDialerV1> SatelliteLinkDialerV1::make(ByteView psk, Clock clock, std::chrono::nanoseconds keyProofTimeout) {
    return std::shared_ptr<SatelliteLinkDialerV1>(new SatelliteLinkDialerV1(psk, std::move(clock), keyProofTimeout));
}

SatelliteLinkDialerV1::SatelliteLinkDialerV1(ByteView psk, Clock clock, std::chrono::nanoseconds keyProofTimeout)
    : queue_(std::make_shared<SerialQueue>("veltrin.dialer")), psk_(psk), clock_(std::move(clock)),
      keyProofTimeout_(keyProofTimeout) {}

SatelliteLinkDialerV1::~SatelliteLinkDialerV1() {
    // The connection and the resolver belong to the queue: end them there and wait
    // (inline when the last reference goes on the queue).
    queue_->sync([this] { dropConnectionQuietly(); });
}

void SatelliteLinkDialerV1::setOnLinkStateChange(LinkStateHandler handler) {
    queue_->async([weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) self->onLinkStateChange_ = std::move(handler);
    });
}

void SatelliteLinkDialerV1::connect(std::string host, std::uint16_t port) {
    if (port == 0) return;
    queue_->async([weak = weak_from_this(), target = LinkDialTarget::hostAndPort(std::move(host), port)] {
        if (auto self = weak.lock()) self->connectOnQueue(target);
    });
}

void SatelliteLinkDialerV1::connectOnQueue(const LinkDialTarget& target) {
    const std::uint64_t attempt = ++attemptID_;
    // The old connection's handlers belong to the previous attempt: no link-down.
    dropConnectionQuietly();
    auto half = Handshake::makeHalf();
    myHalf_ = half.value_or(Bytes{});
    channel_.reset();
    authenticated_ = false;
    lastPing_.reset();

    std::weak_ptr<SatelliteLinkDialerV1> weak = weak_from_this();
    attemptTimer_ = queue_->schedule(keyProofTimeout_, std::nullopt, [weak, attempt] {
        auto self = weak.lock();
        if (!self || self->attemptID_ != attempt || self->authenticated_) return;
        if (self->peer_) {
            self->closeConnection();
        } else if (self->resolution_) {
            self->resolution_->cancel();
            self->resolution_.reset();
            self->attemptClosed();
        }
    });
    if (!half) {
        attemptClosed();  // no randomness, no attempt
        return;
    }
    if (auto endpoint = target.numericEndpoint()) {
        openConnection(*endpoint, attempt);
        return;
    }
    resolution_ = LinkHostResolution::start(*queue_, target, [weak, attempt](auto resolved) {
        auto self = weak.lock();
        if (!self || self->attemptID_ != attempt) return;
        self->resolution_.reset();
        if (resolved) {
            self->openConnection(*resolved, attempt);
        } else {
            self->attemptClosed();
        }
    });
}

void SatelliteLinkDialerV1::openConnection(const asio::ip::tcp::endpoint& endpoint, std::uint64_t attempt) {
    auto connection = FrameConnection::dialling(makeLinkDialSocket(*queue_, endpoint), endpoint);
    peer_ = connection;
    std::weak_ptr<SatelliteLinkDialerV1> weak = weak_from_this();
    std::weak_ptr<FrameConnection> weakConnection = connection;
    const auto isCurrent = [attempt, weakConnection](const SatelliteLinkDialerV1& self) {
        return self.attemptID_ == attempt && self.peer_ && self.peer_ == weakConnection.lock();
    };
    connection->onFrame = [weak, isCurrent](Bytes frame) {
        auto self = weak.lock();
        if (self && isCurrent(*self)) self->handleFrame(std::move(frame));
    };
    connection->onClosed = [weak, isCurrent] {
        auto self = weak.lock();
        if (self && isCurrent(*self)) self->attemptClosed();
    };
    connection->start(*queue_);
    if (auto hello = Hello{"satellite", myHalf_}.encoded()) connection->sendFrame(std::move(*hello));
}

void SatelliteLinkDialerV1::handleFrame(Bytes frame) {
    if (!channel_) {
        auto hello = Hello::decode(frame);
        if (!hello || hello->role != "host") return;  // the attempt's time limit ends it
        SecureChannel channel(psk_.view(), Handshake::sessionID(hello->half, myHalf_), /*isHost=*/false);
        auto finished = channel.seal(Handshake::legacyFinishedPayload());
        if (finished && peer_) peer_->sendFrame(std::move(*finished));
        channel_ = std::move(channel);
        return;
    }
    auto plaintext = channel_->open(frame);
    if (!plaintext) {
        closeConnection();
        return;
    }
    if (!authenticated_) {
        if (!std::ranges::equal(*plaintext, Handshake::legacyFinishedPayload())) {
            closeConnection();
            return;
        }
        authenticated_ = true;
        if (onLinkStateChange_) onLinkStateChange_(true);
        return;
    }
    auto payload = LinkAppPayload::decode(*plaintext);
    if (!payload) return;
    if (const PathPing* ping = payload->asPing()) lastPing_ = ReceivedPathPing{ping->id, clock_ ? clock_() : 0};
}

void SatelliteLinkDialerV1::attemptClosed() {
    peer_.reset();
    channel_.reset();
    authenticated_ = false;
    lastPing_.reset();
    if (onLinkStateChange_) onLinkStateChange_(false);
}

void SatelliteLinkDialerV1::closeConnection() {
    if (!peer_) return;
    auto connection = std::move(peer_);
    peer_.reset();
    connection->teardown();
    attemptClosed();
}

void SatelliteLinkDialerV1::dropConnectionQuietly() {
    if (peer_) peer_->teardown();
    peer_.reset();
    if (resolution_) resolution_->cancel();
    resolution_.reset();
    if (attemptTimer_) attemptTimer_->cancel();
    attemptTimer_.reset();
}

bool SatelliteLinkDialerV1::sealAndSend(const GazeReport& report, std::optional<double> ageMeasuredAtMs) {
    if (!authenticated_ || !channel_) return false;
    const double now = clock_ ? clock_() : 0;
    auto body = LinkAppPayload::gaze(stampGazeReport(report, ageMeasuredAtMs, lastPing_, now)).encode();
    if (!body) return false;
    auto record = channel_->seal(*body);
    if (!record) return false;
    if (peer_) peer_->sendFrame(std::move(*record));
    return true;
}

void SatelliteLinkDialerV1::send(const GazeReport& report, std::optional<double> ageMeasuredAtMs) {
    queue_->async([weak = weak_from_this(), report, ageMeasuredAtMs] {
        if (auto self = weak.lock()) self->sealAndSend(report, ageMeasuredAtMs);
    });
}

void SatelliteLinkDialerV1::enqueue(const GazeReport& report, double timeoutMs, std::optional<double> ageMeasuredAtMs,
                           std::function<void(bool)> completion) {
    if (queue_->isCurrent()) {
        std::fputs("SatelliteLinkDialerV1::enqueue must not be called on the dialer's queue\n", stderr);
        std::abort();
    }
    auto once = makeOneShotBoolFiringFalseWhenDropped(std::move(completion));
    auto attempt = queue_->syncResult([this] { return attemptID_; });
    if (!attempt) {
        once->fire(false);
        return;
    }
    auto timer = queue_->schedule(enqueueTimeout(timeoutMs), std::nullopt, [once] { once->fire(false); });
    queue_->async([weak = weak_from_this(), report, ageMeasuredAtMs, once, timer, attempt = *attempt] {
        auto self = weak.lock();
        once->fire(self && self->attemptID_ == attempt && self->sealAndSend(report, ageMeasuredAtMs));
    });
}

void SatelliteLinkDialerV1::disconnect(std::function<void()> completion) {
    queue_->async([weak = weak_from_this(), completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            ++self->attemptID_;
            self->dropConnectionQuietly();
            self->channel_.reset();
            self->authenticated_ = false;
            self->lastPing_.reset();
            self->onLinkStateChange_ = nullptr;
        }
        if (completion) completion();
    });
}

}  // namespace veltrin
