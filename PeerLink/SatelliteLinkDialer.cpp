#include "PeerLink/SatelliteLinkDialer.hpp"

#include <cstdio>
#include <cstdlib>

#include "PeerLink/AttemptConfigurationLookup.hpp"
#include "PeerLink/Handshake.hpp"
#include "PeerLink/HandshakeMachine.hpp"
#include "PeerLink/LinkAppPayload.hpp"
#include "PeerLink/LinkTcpAcceptor.hpp"
#include "PeerLink/OneShotBool.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {
namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsUntil(SteadyClock::time_point deadline) {
    return std::chrono::duration<double>(deadline - SteadyClock::now()).count();
}

}  // namespace

std::shared_ptr<SatelliteLinkDialer> SatelliteLinkDialer::make(PeerID localPeerID,
                                                     HandshakeAttemptConfigurationProvider attemptConfigurationProvider,
                                                     Clock clock, LinkCapabilities localCapabilities,
                                                     std::chrono::nanoseconds attemptDuration) {
    std::shared_ptr<SatelliteLinkDialer> self(new SatelliteLinkDialer(std::move(localPeerID),
                                                            std::move(attemptConfigurationProvider), std::move(clock),
                                                            localCapabilities, attemptDuration));
    std::weak_ptr<SatelliteLinkDialer> weak = self;
    self->submissions_ = std::make_shared<LinkEndpointSubmissions>(self->queue_, [weak] {
        auto dialer = weak.lock();
        return dialer ? dialer->handshaker_ : nullptr;
    });
    return self;
}

std::shared_ptr<SatelliteLinkDialer> SatelliteLinkDialer::make(PeerID localPeerID, std::vector<CredentialOffer> offers,
                                                     std::optional<PeerID> expectedPeerID,
                                                     std::shared_ptr<HandshakeCredentialProvider> provider,
                                                     std::shared_ptr<PeerCommitStore> commitStore, Clock clock,
                                                     LinkCapabilities localCapabilities,
                                                     std::vector<HelloProofKey> helloKeys) {
    return make(std::move(localPeerID),
                HandshakeAttemptConfigurationProvider::fixed(
                    HandshakeAttemptConfiguration(std::move(offers), std::move(expectedPeerID), std::move(provider),
                                                  std::move(commitStore), std::move(helloKeys))),
                std::move(clock), localCapabilities);
}

SatelliteLinkDialer::SatelliteLinkDialer(PeerID localPeerID, HandshakeAttemptConfigurationProvider provider, Clock clock,
                               LinkCapabilities localCapabilities, std::chrono::nanoseconds attemptDuration)
    : queue_(std::make_shared<SerialQueue>("veltrin.dialer.v2")), clock_(std::move(clock)),
      localPeerID_(std::move(localPeerID)), attemptConfigurationProvider_(std::move(provider)),
      localCapabilities_(localCapabilities), attemptDuration_(attemptDuration) {}

SatelliteLinkDialer::~SatelliteLinkDialer() {
    // The driver and a pending resolution belong to the queue: end them there and wait
    // (inline when the last reference goes on the queue), so nothing of this dialer runs
    // once it is gone.
    queue_->sync([this] {
        if (pendingConnection_) {
            pendingConnection_->ticket->invalidate();
            if (pendingConnection_->resolution) pendingConnection_->resolution->cancel();
        }
        pendingConnection_.reset();
        if (handshaker_) handshaker_->teardown();
        handshaker_.reset();
        attemptTimer_.reset();
    });
}

template <typename Handler>
void SatelliteLinkDialer::replaceHandler(Handler SatelliteLinkDialer::*field, Handler handler) {
    queue_->async([weak = weak_from_this(), field, handler = std::move(handler)]() mutable {
        if (auto self = weak.lock()) (*self).*field = std::move(handler);
    });
}

void SatelliteLinkDialer::setOnLinkStateChange(LinkStateChangeHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onLinkStateChange_, std::move(handler));
}
void SatelliteLinkDialer::setOnSessionContext(SessionContextHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onSessionContext_, std::move(handler));
}
void SatelliteLinkDialer::setOnControlMessage(ControlMessageHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onControlMessage_, std::move(handler));
}
void SatelliteLinkDialer::setOnReliableInputControl(ReliableInputControlHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onReliableInputControl_, std::move(handler));
}
void SatelliteLinkDialer::setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onReliableInputPathClosed_, std::move(handler));
}
void SatelliteLinkDialer::setOnMotionLaneStatus(MotionLaneStatusHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onMotionLaneStatus_, std::move(handler));
}
void SatelliteLinkDialer::setOnMotionSnapshot(MotionSnapshotHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onMotionSnapshot_, std::move(handler));
}
void SatelliteLinkDialer::setMotionLaneThreadHook(std::function<void()> hook) {
    replaceHandler(&SatelliteLinkDialer::motionLaneThreadHook_, std::move(hook));
}
void SatelliteLinkDialer::setLog(std::shared_ptr<RateLimitedLog> log) {
    replaceHandler(&SatelliteLinkDialer::log_, std::move(log));
}
void SatelliteLinkDialer::setOnPeerVersionMismatch(PeerVersionMismatchHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onPeerVersionMismatch_, std::move(handler));
}

void SatelliteLinkDialer::setOnHostSilentAfterHello(HostSilentAfterHelloHandler handler) {
    replaceHandler(&SatelliteLinkDialer::onHostSilentAfterHello_, std::move(handler));
}
void SatelliteLinkDialer::setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)> handler) {
    replaceHandler(&SatelliteLinkDialer::onConnectivityEvent_, std::move(handler));
}

void SatelliteLinkDialer::connect(const ServiceEndpoint& endpoint) {
    queue_->async([weak = weak_from_this(), target = LinkDialTarget::serviceEndpoint(endpoint)] {
        if (auto self = weak.lock()) self->connectOnQueue(target);
    });
}

void SatelliteLinkDialer::connect(const std::string& host, std::uint16_t port) {
    queue_->async([weak = weak_from_this(), target = LinkDialTarget::hostAndPort(host, port)] {
        if (auto self = weak.lock()) self->connectOnQueue(target);
    });
}

void SatelliteLinkDialer::connectOnQueue(const LinkDialTarget& target) {
    const std::uint64_t attempt = ++attemptID_;
    if (handshaker_) {
        // The old driver stays until a new one replaces it, refusing every send.
        if (auto session = handshaker_->currentSessionID(); session && onReliableInputPathClosed_) {
            onReliableInputPathClosed_(*session);
        }
        handshaker_->teardown();
    }
    if (pendingConnection_) {
        pendingConnection_->ticket->invalidate();
        if (pendingConnection_->resolution) pendingConnection_->resolution->cancel();
    }
    auto ticket = std::make_shared<HandshakeAttemptTicket>();
    const auto deadline = SteadyClock::now() + attemptDuration_;
    pendingConnection_ = PendingConnection{attempt, target, ticket, deadline, std::nullopt, nullptr};
    lastPing_.reset();
    report(connectivityCore_.attemptStarted());

    std::weak_ptr<SatelliteLinkDialer> weak = weak_from_this();
    attemptTimer_ = queue_->schedule(attemptDuration_, std::nullopt, [weak, attempt] {
        if (auto self = weak.lock()) self->attemptDeadlineReached(attempt);
    });
    lookUpAttemptConfiguration(attemptConfigurationProvider_, ticket, queue_,
                               [weak, attempt, ticket](std::optional<HandshakeAttemptConfiguration> configuration) {
                                   if (auto self = weak.lock()) {
                                       self->configurationResolved(attempt, ticket, std::move(configuration));
                                   } else {
                                       ticket->invalidate();
                                   }
                               });
}

void SatelliteLinkDialer::attemptDeadlineReached(std::uint64_t attempt) {
    // Once a driver runs, the deadline is the driver's.
    if (attemptID_ != attempt || !pendingConnection_ || pendingConnection_->attempt != attempt) return;
    endPendingConnection(/*expired=*/true);
}

void SatelliteLinkDialer::endPendingConnection(bool expired) {
    PendingConnection pending = std::move(*pendingConnection_);
    pendingConnection_.reset();
    pending.ticket->invalidate();
    if (pending.resolution) pending.resolution->cancel();
    if (expired) report(connectivityCore_.attemptExpired());
    linkDown();
}

void SatelliteLinkDialer::configurationResolved(std::uint64_t attempt,
                                           const std::shared_ptr<HandshakeAttemptTicket>& ticket,
                                           std::optional<HandshakeAttemptConfiguration> configuration) {
    const bool belongs = pendingConnection_ && pendingConnection_->attempt == attempt &&
                         pendingConnection_->ticket == ticket && !pendingConnection_->configuration;
    if (attemptID_ != attempt || !belongs || !ticket->isCurrent()) {
        // Stale: silently. An attempt whose ticket alone went stale is ended and
        // reported by its deadline.
        ticket->invalidate();
        return;
    }
    if (!configuration) {
        endPendingConnection(/*expired=*/false);
        return;
    }
    if (SteadyClock::now() >= pendingConnection_->deadline) {
        endPendingConnection(/*expired=*/true);
        return;
    }
    if (auto endpoint = pendingConnection_->target.numericEndpoint()) {
        PendingConnection pending = std::move(*pendingConnection_);
        pendingConnection_.reset();
        startResolvedConnection(*endpoint, *configuration, attempt, pending.deadline, pending.ticket);
        return;
    }
    // A host name: found within the attempt, before its connection starts.
    pendingConnection_->configuration = std::move(configuration);
    std::weak_ptr<SatelliteLinkDialer> weak = weak_from_this();
    pendingConnection_->resolution =
        LinkHostResolution::start(*queue_, pendingConnection_->target, [weak, attempt](auto resolved) {
            if (auto self = weak.lock()) self->hostResolved(attempt, std::move(resolved));
        });
}

void SatelliteLinkDialer::hostResolved(std::uint64_t attempt,
                                  std::expected<asio::ip::tcp::endpoint, std::error_code> resolved) {
    if (attemptID_ != attempt || !pendingConnection_ || pendingConnection_->attempt != attempt) return;
    pendingConnection_->resolution.reset();
    if (!pendingConnection_->ticket->isCurrent()) return;  // the deadline ends and reports it
    if (!resolved) {
        PendingConnection pending = std::move(*pendingConnection_);
        pendingConnection_.reset();
        pending.ticket->invalidate();
        report(connectivityCore_.tcpFailed(TransportConnectivityMapper::failure(resolved.error())));
        linkDown();
        return;
    }
    if (SteadyClock::now() >= pendingConnection_->deadline) {
        endPendingConnection(/*expired=*/true);
        return;
    }
    PendingConnection pending = std::move(*pendingConnection_);
    pendingConnection_.reset();
    startResolvedConnection(*resolved, *pending.configuration, attempt, pending.deadline, pending.ticket);
}

void SatelliteLinkDialer::startResolvedConnection(const asio::ip::tcp::endpoint& endpoint,
                                             const HandshakeAttemptConfiguration& configuration,
                                             std::uint64_t attempt, SteadyClock::time_point deadline,
                                             std::shared_ptr<HandshakeAttemptTicket> attemptTicket) {
    auto nonce = Handshake::randomBytes(HelloV2::nonceSize);
    if (!nonce) {
        attemptTicket->invalidate();
        linkDown();
        return;
    }
    HandshakeMachine machine(PeerRole::satellite, localPeerID_, configuration.offers(), std::move(*nonce),
                             configuration.expectedPeerID(), configuration.helloKeys());
    auto connection = FrameConnection::dialling(makeLinkDialSocket(*queue_, endpoint), endpoint);
    auto driver = V2Handshaker::make(std::move(connection), std::move(machine), attempt, secondsUntil(deadline),
                                     queue_, clock_, configuration.credentialProvider(),
                                     configuration.peerCommitStore(), localCapabilities_, std::move(attemptTicket));
    driver->log = log_;
    driver->onMotionLaneThread = motionLaneThreadHook_;
    handshaker_ = driver;
    attemptReachedHost_ = false;
    installHooks(driver, attempt);
    driver->start();
}

void SatelliteLinkDialer::installHooks(const std::shared_ptr<V2Handshaker>& driver, std::uint64_t attempt) {
    std::weak_ptr<SatelliteLinkDialer> weak = weak_from_this();
    std::weak_ptr<V2Handshaker> weakDriver = driver;
    // The attempt is current, and (for reports about this driver) the driver is still ours.
    const auto attemptCurrent = [weak, attempt]() -> std::shared_ptr<SatelliteLinkDialer> {
        auto self = weak.lock();
        return self && self->attemptID_ == attempt ? self : nullptr;
    };
    const auto driverCurrent = [attemptCurrent, weakDriver]() -> std::shared_ptr<SatelliteLinkDialer> {
        auto self = attemptCurrent();
        return self && self->handshaker_ && self->handshaker_ == weakDriver.lock() ? self : nullptr;
    };

    driver->isCurrent = [attemptCurrent] { return attemptCurrent() != nullptr; };
    driver->onConnectivity = [driverCurrent](const FrameConnectionConnectivity& connectivity) {
        auto self = driverCurrent();
        if (!self) return;
        auto& core = self->connectivityCore_;
        if (std::holds_alternative<FrameConnectionConnectivity::Ready>(connectivity.value)) {
            self->attemptReachedHost_ = true;
            self->report(core.tcpReady());
        } else if (auto* waiting = std::get_if<FrameConnectionConnectivity::Waiting>(&connectivity.value)) {
            self->report(core.tcpWaiting(waiting->failure));
        } else if (auto* failed = std::get_if<FrameConnectionConnectivity::Failed>(&connectivity.value)) {
            self->report(core.tcpFailed(failed->failure));
        }
    };
    driver->onLinkUp = [attemptCurrent](const LinkSessionContext& context) {
        auto self = attemptCurrent();
        if (!self) return;
        if (self->onSessionContext_) self->onSessionContext_(context);
        if (self->onLinkStateChange_) self->onLinkStateChange_(true);
    };
    driver->onClose = [driverCurrent](LinkFailure failure) {
        auto self = driverCurrent();
        if (!self) return;
        const bool hadSession = self->handshaker_->currentSessionID().has_value();
        const auto& driver = self->handshaker_;
        self->log_->write(
            std::string(hadSession ? "link: link ended (" : "link: handshake refused (") +
                std::string(description(failure)) + ")",
            "the host at " + driver->peerText() + ", " + driver->sessionText() +
                (driver->endDetail().empty() ? std::string() : ": " + driver->endDetail()));
        if (auto session = self->handshaker_->currentSessionID(); session && self->onReliableInputPathClosed_) {
            self->onReliableInputPathClosed_(*session);
        }
        // A host that hung up during the handshake did not answer it, as far as dial progress goes.
        if (failure == LinkFailure::timeout || failure == LinkFailure::closed) {
            self->report(self->connectivityCore_.handshakeTimedOut());
        }
        if (failure == LinkFailure::versionMismatch && self->onPeerVersionMismatch_) {
            self->onPeerVersionMismatch_(std::nullopt);
        }
        // An attempt that never reached the host tells nothing of what it runs.
        if (self->attemptReachedHost_) {
            const bool silent = failure == LinkFailure::closed && !driver->receivedFrame();
            self->silentHostsInARow_ = silent ? self->silentHostsInARow_ + 1 : 0;
            if (self->silentHostsInARow_ >= 2 && self->onHostSilentAfterHello_) self->onHostSilentAfterHello_();
        }
        self->handshaker_.reset();
        self->lastPing_.reset();
        self->linkDown();
    };
    driver->onAppPayload = [weak](const Bytes& plaintext, double) {
        auto self = weak.lock();
        if (!self) return;
        auto payload = LinkAppPayload::decode(plaintext);
        if (!payload) return;
        if (const PathPing* ping = payload->asPing()) {
            self->lastPing_ = ReceivedPathPing{ping->id, self->clock_ ? self->clock_() : 0};
        }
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

void SatelliteLinkDialer::report(std::optional<TransportConnectivityEvent> event) {
    if (event && onConnectivityEvent_) onConnectivityEvent_(*event);
}

void SatelliteLinkDialer::linkDown() {
    if (onLinkStateChange_) onLinkStateChange_(false);
}

bool SatelliteLinkDialer::sealAndSendOnQueue(const GazeReport& report, std::optional<double> ageMeasuredAtMs) {
    if (!handshaker_ || !handshaker_->linked()) return false;
    const double now = clock_ ? clock_() : 0;
    auto body = LinkAppPayload::gaze(stampGazeReport(report, ageMeasuredAtMs, lastPing_, now)).encode();
    if (!body) return false;
    return handshaker_->sealAndSend(*body);
}

void SatelliteLinkDialer::send(const GazeReport& report, std::optional<double> ageMeasuredAtMs) {
    queue_->async([weak = weak_from_this(), report, ageMeasuredAtMs] {
        if (auto self = weak.lock()) self->sealAndSendOnQueue(report, ageMeasuredAtMs);
    });
}

void SatelliteLinkDialer::enqueue(const GazeReport& report, double timeoutMs, std::optional<double> ageMeasuredAtMs,
                             std::function<void(bool)> completion) {
    if (queue_->isCurrent()) {
        std::fputs("SatelliteLinkDialer::enqueue must not be called on the dialer's queue or from its handlers\n", stderr);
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
        once->fire(self && self->attemptID_ == attempt && self->sealAndSendOnQueue(report, ageMeasuredAtMs));
    });
}

void SatelliteLinkDialer::sendControl(const ControlMessage& message, std::function<void(bool)> completion) {
    submissions_->sendControl(message, std::move(completion));
}

void SatelliteLinkDialer::sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) {
    submissions_->sendReliableInput(item, std::move(completion));
}

void SatelliteLinkDialer::setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                             std::function<void(bool)> completion) {
    submissions_->setMotionAuthorityFence(fence, std::move(completion));
}

void SatelliteLinkDialer::sendMotionSnapshot(const MotionSnapshot& snapshot, std::function<void(bool)> completion) {
    submissions_->sendMotionSnapshot(snapshot, std::move(completion));
}

void SatelliteLinkDialer::disconnect(std::function<void()> completion) {
    queue_->async([weak = weak_from_this(), completion = std::move(completion)] {
        if (auto self = weak.lock()) {
            if (self->handshaker_) {
                if (auto session = self->handshaker_->currentSessionID();
                    session && self->onReliableInputPathClosed_) {
                    self->onReliableInputPathClosed_(*session);
                }
            }
            ++self->attemptID_;
            if (self->pendingConnection_) {
                self->pendingConnection_->ticket->invalidate();
                if (self->pendingConnection_->resolution) self->pendingConnection_->resolution->cancel();
            }
            self->pendingConnection_.reset();
            if (self->handshaker_) self->handshaker_->teardown();
            self->handshaker_.reset();
            self->lastPing_.reset();
            self->connectivityCore_.stopped();
            self->attemptTimer_.reset();
            self->onLinkStateChange_ = nullptr;
            self->onSessionContext_ = nullptr;
            self->onControlMessage_ = nullptr;
            self->onReliableInputControl_ = nullptr;
            self->onReliableInputPathClosed_ = nullptr;
            self->onConnectivityEvent_ = nullptr;
            self->onMotionLaneStatus_ = nullptr;
            self->onMotionSnapshot_ = nullptr;
            self->onPeerVersionMismatch_ = nullptr;
            self->onHostSilentAfterHello_ = nullptr;
            self->silentHostsInARow_ = 0;
        }
        if (completion) completion();
    });
}

}  // namespace veltrin
