#include "PeerLink/HostLinkListener.hpp"

#include <cstdio>
#include <cstdlib>

#include "PeerLink/AttemptConfigurationLookup.hpp"
#include "PeerLink/BonjourAdvertisement.hpp"
#include "PeerLink/Handshake.hpp"
#include "PeerLink/HandshakeMachine.hpp"
#include "PeerLink/LinkAppPayload.hpp"

namespace veltrin {
namespace {

using SteadyClock = std::chrono::steady_clock;

void closeSocket(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
    if (!socket) return;
    std::error_code ignored;
    socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
}

}  // namespace

std::shared_ptr<HostLinkListener> HostLinkListener::make(
    PeerID localPeerID, HandshakeAttemptConfigurationProvider attemptConfigurationProvider, Clock clock,
    LinkCapabilities localCapabilities, AdvertiserFactory makeAdvertiser, std::chrono::nanoseconds attemptDuration) {
    std::shared_ptr<HostLinkListener> self(new HostLinkListener(
        std::move(localPeerID), std::move(attemptConfigurationProvider), std::move(clock), localCapabilities,
        std::move(makeAdvertiser), attemptDuration));
    std::weak_ptr<HostLinkListener> weak = self;
    self->submissions_ = std::make_shared<LinkEndpointSubmissions>(self->queue_, [weak] {
        auto listener = weak.lock();
        return listener ? listener->peer_ : nullptr;
    });
    return self;
}

std::shared_ptr<HostLinkListener> HostLinkListener::make(PeerID localPeerID, std::vector<CredentialOffer> offers,
                                                         std::optional<PeerID> expectedPeerID,
                                                         std::shared_ptr<HandshakeCredentialProvider> provider,
                                                         std::shared_ptr<PeerCommitStore> commitStore, Clock clock,
                                                         LinkCapabilities localCapabilities,
                                                         AdvertiserFactory makeAdvertiser) {
    return make(std::move(localPeerID),
                HandshakeAttemptConfigurationProvider::fixed(HandshakeAttemptConfiguration(
                    std::move(offers), std::move(expectedPeerID), std::move(provider), std::move(commitStore))),
                std::move(clock), localCapabilities, std::move(makeAdvertiser));
}

HostLinkListener::HostLinkListener(PeerID localPeerID, HandshakeAttemptConfigurationProvider provider, Clock clock,
                                   LinkCapabilities localCapabilities, AdvertiserFactory makeAdvertiser,
                                   std::chrono::nanoseconds attemptDuration)
    : queue_(std::make_shared<SerialQueue>("veltrin.listener.v2")), clock_(std::move(clock)),
      localPeerID_(std::move(localPeerID)), attemptConfigurationProvider_(std::move(provider)),
      localCapabilities_(localCapabilities), makeAdvertiser_(std::move(makeAdvertiser)),
      attemptDuration_(attemptDuration) {}

HostLinkListener::~HostLinkListener() {
    // Sockets and drivers belong to the queue: end them there and wait (inline when the
    // last reference goes on the queue), so nothing of this listener runs once it is gone.
    queue_->sync([this] {
        if (pendingCandidate_) {
            pendingCandidate_->ticket->invalidate();
            closeSocket(pendingCandidate_->connection);
        }
        pendingCandidate_.reset();
        if (candidate_) candidate_->teardown();
        if (peer_) peer_->teardown();
        candidate_.reset();
        peer_.reset();
        if (listener_) listener_->close();
        listener_.reset();
        if (advertiser_) advertiser_->stop();
        advertiser_.reset();
        pendingTimer_.reset();
    });
}

template <typename Handler>
void HostLinkListener::replaceHandler(Handler HostLinkListener::*field, Handler handler) {
    queue_->async([weak = weak_from_this(), field, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) (*self).*field = std::move(handler);
    });
}

void HostLinkListener::setOnReport(std::function<void(const GazeReport&, double)> handler) {
    replaceHandler(&HostLinkListener::onReport_, std::move(handler));
}
void HostLinkListener::setOnLinkStateChange(LinkStateChangeHandler handler) {
    replaceHandler(&HostLinkListener::onLinkStateChange_, std::move(handler));
}
void HostLinkListener::setOnSessionContext(SessionContextHandler handler) {
    replaceHandler(&HostLinkListener::onSessionContext_, std::move(handler));
}
void HostLinkListener::setOnControlMessage(ControlMessageHandler handler) {
    replaceHandler(&HostLinkListener::onControlMessage_, std::move(handler));
}
void HostLinkListener::setOnReliableInputControl(ReliableInputControlHandler handler) {
    replaceHandler(&HostLinkListener::onReliableInputControl_, std::move(handler));
}
void HostLinkListener::setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) {
    replaceHandler(&HostLinkListener::onReliableInputPathClosed_, std::move(handler));
}
void HostLinkListener::setOnMotionLaneStatus(MotionLaneStatusHandler handler) {
    replaceHandler(&HostLinkListener::onMotionLaneStatus_, std::move(handler));
}
void HostLinkListener::setOnMotionSnapshot(MotionSnapshotHandler handler) {
    replaceHandler(&HostLinkListener::onMotionSnapshot_, std::move(handler));
}

std::expected<std::uint16_t, ListenerStartError> HostLinkListener::start(std::optional<std::uint16_t> port,
                                                                         std::optional<std::string> serviceName) {
    if (queue_->isCurrent()) {
        std::fputs("HostLinkListener::start must not be called on the listener's queue or from its handlers\n",
                   stderr);
        std::abort();
    }
    std::optional<std::uint16_t> boundPort;
    queue_->sync([&] {
        if (started_) return;
        started_ = true;
        auto opened = LinkTcpAcceptor::open(queue_, port.value_or(0));
        if (!opened) return;
        listener_ = *opened;
        std::weak_ptr<HostLinkListener> weak = weak_from_this();
        listener_->startAccepting([weak](asio::ip::tcp::socket socket) {
            if (auto self = weak.lock()) self->accept(std::move(socket));
        });
        boundPort = listener_->port();
    });
    if (!boundPort) return std::unexpected(ListenerStartError::listening());
    if (!serviceName) return *boundPort;

    std::shared_ptr<ServiceAdvertising> advertiser = makeAdvertiser_ ? makeAdvertiser_() : nullptr;
    auto advertised = advertiser
                          ? advertiser->start(BonjourAdvertisement::service(*serviceName, localPeerID_), *boundPort)
                          : std::unexpected(BonjourBrowserError::browseFailed(0));
    if (!advertised) {
        queue_->sync([&] {
            if (listener_) listener_->close();
            listener_.reset();
            // A connection accepted while advertising was tried ends with the failed start.
            if (pendingCandidate_) {
                pendingCandidate_->ticket->invalidate();
                closeSocket(pendingCandidate_->connection);
            }
            pendingCandidate_.reset();
            if (candidate_) candidate_->teardown();
            candidate_.reset();
        });
        return std::unexpected(ListenerStartError::advertising(advertised.error()));
    }
    queue_->sync([&] { advertiser_ = std::move(advertiser); });
    return *boundPort;
}

void HostLinkListener::accept(asio::ip::tcp::socket socket) {
    // A new connection competes only with the handshake in progress; the peer stays.
    if (candidate_) candidate_->teardown();
    if (pendingCandidate_) {
        pendingCandidate_->ticket->invalidate();
        closeSocket(pendingCandidate_->connection);
    }
    const std::uint64_t generation = ++generation_;
    auto ticket = std::make_shared<HandshakeAttemptTicket>();
    pendingCandidate_ = PendingCandidate{generation, std::make_shared<asio::ip::tcp::socket>(std::move(socket)),
                                         ticket, SteadyClock::now() + attemptDuration_};
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    pendingTimer_ = queue_->schedule(attemptDuration_, std::nullopt, [weak, generation] {
        if (auto self = weak.lock()) self->pendingDeadlineReached(generation);
    });
    lookUpAttemptConfiguration(attemptConfigurationProvider_, ticket, queue_,
                               [weak, generation, ticket](std::optional<HandshakeAttemptConfiguration> configuration) {
                                   if (auto self = weak.lock()) {
                                       self->configurationResolved(generation, ticket, std::move(configuration));
                                   } else {
                                       ticket->invalidate();
                                   }
                               });
}

void HostLinkListener::pendingDeadlineReached(std::uint64_t generation) {
    if (generation_ != generation || !pendingCandidate_ || pendingCandidate_->generation != generation) return;
    pendingCandidate_->ticket->invalidate();
    closeSocket(pendingCandidate_->connection);
    pendingCandidate_.reset();
}

void HostLinkListener::configurationResolved(std::uint64_t generation,
                                             const std::shared_ptr<HandshakeAttemptTicket>& ticket,
                                             std::optional<HandshakeAttemptConfiguration> configuration) {
    const bool belongs = pendingCandidate_ && pendingCandidate_->generation == generation &&
                         pendingCandidate_->ticket == ticket;
    if (!listener_ || generation_ != generation || !belongs || !ticket->isCurrent()) {
        // Stale: silently. A pending connection whose ticket alone went stale stays
        // until its deadline clears it.
        ticket->invalidate();
        if (belongs) closeSocket(pendingCandidate_->connection);
        return;
    }
    PendingCandidate pending = std::move(*pendingCandidate_);
    pendingCandidate_.reset();
    if (!configuration || SteadyClock::now() >= pending.deadline) {
        pending.ticket->invalidate();
        closeSocket(pending.connection);
        return;
    }
    startResolvedCandidate(std::move(pending), *configuration);
}

void HostLinkListener::startResolvedCandidate(PendingCandidate pending,
                                              const HandshakeAttemptConfiguration& configuration) {
    auto nonce = Handshake::randomBytes(HelloV2::nonceSize);
    if (!nonce) {
        pending.ticket->invalidate();
        closeSocket(pending.connection);
        return;
    }
    HandshakeMachine machine(PeerRole::host, localPeerID_, configuration.offers(), std::move(*nonce),
                             configuration.expectedPeerID());
    const double timeoutSeconds = std::chrono::duration<double>(pending.deadline - SteadyClock::now()).count();
    auto driver = V2Handshaker::make(FrameConnection::accepted(std::move(*pending.connection)), std::move(machine),
                                     pending.generation, timeoutSeconds, queue_, clock_,
                                     configuration.credentialProvider(), configuration.peerCommitStore(),
                                     localCapabilities_, pending.ticket);
    candidate_ = driver;
    installHooks(driver);
    driver->start();
}

void HostLinkListener::reportPathClosed(const std::shared_ptr<V2Handshaker>& driver) {
    if (auto session = driver->currentSessionID(); session && onReliableInputPathClosed_) {
        onReliableInputPathClosed_(*session);
    }
}

void HostLinkListener::installHooks(const std::shared_ptr<V2Handshaker>& driver) {
    std::weak_ptr<HostLinkListener> weak = weak_from_this();
    std::weak_ptr<V2Handshaker> weakDriver = driver;

    driver->isCurrent = [weak, weakDriver] {
        auto self = weak.lock();
        auto me = weakDriver.lock();
        return self && me && (me == self->candidate_ || me == self->peer_);
    };
    driver->onLinkUp = [weak, weakDriver](const LinkSessionContext& context) {
        auto self = weak.lock();
        auto me = weakDriver.lock();
        if (!self || !me || me != self->candidate_) return;
        if (auto old = std::move(self->peer_)) {
            self->peer_.reset();
            self->reportPathClosed(old);
            old->teardown();
        }
        self->peer_ = me;
        self->candidate_.reset();
        if (self->onSessionContext_) self->onSessionContext_(context);
        if (self->onLinkStateChange_) self->onLinkStateChange_(true);
    };
    driver->onClose = [weak, weakDriver](LinkFailure) {
        auto self = weak.lock();
        auto me = weakDriver.lock();
        if (!self || !me) return;
        if (me == self->peer_) {
            self->reportPathClosed(me);
            self->peer_.reset();
            if (self->onLinkStateChange_) self->onLinkStateChange_(false);
        } else if (me == self->candidate_) {
            self->candidate_.reset();
        }
    };
    driver->onAppPayload = [weak](const Bytes& plaintext, double arrivalAtMs) {
        auto self = weak.lock();
        if (!self || !self->onReport_) return;
        auto payload = LinkAppPayload::decode(plaintext);
        if (!payload) return;
        if (const GazeReport* report = payload->asGaze()) self->onReport_(*report, arrivalAtMs);
    };
    driver->onControlPayload = [weak](const ControlMessage& message, double arrivalAtMs) {
        if (auto self = weak.lock()) {
            LinkEndpointSubmissions::deliverControl(message, arrivalAtMs, self->onControlMessage_,
                                                    self->onReliableInputControl_);
        }
    };
    driver->onMotionLaneStatus = [weak](const MotionLaneStatus& status, double atMs) {
        auto self = weak.lock();
        if (self && self->onMotionLaneStatus_) self->onMotionLaneStatus_(status, atMs);
    };
    driver->onMotionSnapshot = [weak](const ReceivedMotionSnapshot& snapshot, double atMs) {
        auto self = weak.lock();
        if (self && self->onMotionSnapshot_) self->onMotionSnapshot_(snapshot, atMs);
    };
}

void HostLinkListener::sendPing(std::uint64_t id) {
    queue_->async([weak = weak_from_this(), id] {
        auto self = weak.lock();
        if (!self || !self->peer_ || !self->peer_->linked()) return;
        if (auto body = LinkAppPayload::ping(PathPing{id}).encode()) self->peer_->sealAndSend(*body);
    });
}

void HostLinkListener::sendControl(const ControlMessage& message, std::function<void(bool)> completion) {
    submissions_->sendControl(message, std::move(completion));
}

void HostLinkListener::sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) {
    submissions_->sendReliableInput(item, std::move(completion));
}

void HostLinkListener::setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                               std::function<void(bool)> completion) {
    submissions_->setMotionAuthorityFence(fence, std::move(completion));
}

void HostLinkListener::sendMotionSnapshot(const MotionSnapshot& snapshot, std::function<void(bool)> completion) {
    submissions_->sendMotionSnapshot(snapshot, std::move(completion));
}

void HostLinkListener::stop(std::function<void()> completion) {
    queue_->async([weak = weak_from_this(), completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            if (self->peer_) self->reportPathClosed(self->peer_);
            ++self->generation_;
            if (self->pendingCandidate_) {
                self->pendingCandidate_->ticket->invalidate();
                closeSocket(self->pendingCandidate_->connection);
            }
            self->pendingCandidate_.reset();
            self->pendingTimer_.reset();
            if (self->candidate_) self->candidate_->teardown();
            if (self->peer_) self->peer_->teardown();
            if (self->listener_) self->listener_->close();
            self->listener_.reset();
            if (self->advertiser_) self->advertiser_->stop();
            self->advertiser_.reset();
            self->candidate_.reset();
            self->peer_.reset();
            self->onReport_ = nullptr;
            self->onLinkStateChange_ = nullptr;
            self->onSessionContext_ = nullptr;
            self->onControlMessage_ = nullptr;
            self->onReliableInputControl_ = nullptr;
            self->onReliableInputPathClosed_ = nullptr;
            self->onMotionLaneStatus_ = nullptr;
            self->onMotionSnapshot_ = nullptr;
        }
        if (completion) completion();
    });
}

}  // namespace veltrin
