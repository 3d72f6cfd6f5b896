#include "PeerLink/V2Handshaker.hpp"

#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "LeaseModel/LeaseWireCodec.hpp"
#include "PeerLink/ControlCodec.hpp"
#include "PeerLink/LinkAppPayload.hpp"
#include "PeerLink/MotionDatagramCodec.hpp"
#include "PeerLink/MotionLaneMessages.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {
namespace {

// A driver is dropped on its link queue: a last reference held off the queue goes there.
void releaseOnQueue(SerialQueue& queue, std::shared_ptr<V2Handshaker> driver) {
    if (driver.use_count() == 1) queue.async([driver = std::move(driver)] {});
}

constexpr std::uint64_t kMaximumSequence = std::numeric_limits<std::uint64_t>::max();

std::chrono::nanoseconds seconds(double value) {
    if (!(value > 0)) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

// Runs `work` on a thread of its own, off the link queue, so a credential provider or
// commit store that blocks never holds the link up. The queue keeps itself alive until
// the work has run and then ends on its own thread. False, with nothing run, when no
// thread can be made (a task limit): the caller refuses instead of the program ending.
bool runOffLinkQueue(std::string label, std::function<void()> work) {
    std::shared_ptr<SerialQueue> queue;
    try {
        queue = std::make_shared<SerialQueue>(std::move(label));
    } catch (const std::system_error&) {
        return false;
    }
    queue->async([queue, work = std::move(work)]() mutable {
        work();
        work = nullptr;
        queue.reset();
    });
    return true;
}

MotionLaneReadyProof laneProof(const MotionLaneProof& proof) {
    return {proof.offerSequence.rawValue(), proof.creditSequence.rawValue(), proof.probeSequence.rawValue()};
}

}  // namespace

std::shared_ptr<V2Handshaker> V2Handshaker::make(
    std::shared_ptr<FrameConnection> connection, HandshakeMachine machine, std::uint64_t generation,
    double timeoutSeconds, std::shared_ptr<SerialQueue> queue, Clock clock,
    std::shared_ptr<HandshakeCredentialProvider> provider, std::shared_ptr<PeerCommitStore> commitStore,
    LinkCapabilities localCapabilities, std::shared_ptr<HandshakeAttemptTicket> attemptTicket,
    std::shared_ptr<const ContinuousTimeSource> motionClock) {
    if (!motionClock) motionClock = std::make_shared<MachContinuousTimeSource>();
    return std::shared_ptr<V2Handshaker>(new V2Handshaker(
        std::move(connection), std::move(machine), generation, timeoutSeconds, std::move(queue), std::move(clock),
        std::move(provider), std::move(commitStore), localCapabilities, std::move(attemptTicket),
        std::move(motionClock)));
}

V2Handshaker::V2Handshaker(std::shared_ptr<FrameConnection> connection, HandshakeMachine machine,
                           std::uint64_t generation, double timeoutSeconds, std::shared_ptr<SerialQueue> queue,
                           Clock clock, std::shared_ptr<HandshakeCredentialProvider> provider,
                           std::shared_ptr<PeerCommitStore> commitStore, LinkCapabilities localCapabilities,
                           std::shared_ptr<HandshakeAttemptTicket> attemptTicket,
                           std::shared_ptr<const ContinuousTimeSource> motionClock)
    : generation_(generation), fc_(std::move(connection)),
      tcpRemoteEndpoint_(fc_ ? fc_->remoteEndpoint() : std::nullopt), machine_(std::move(machine)),
      queue_(std::move(queue)), clock_(std::move(clock)), provider_(std::move(provider)),
      commitStore_(std::move(commitStore)), attemptTicket_(std::move(attemptTicket)),
      localCapabilities_(localCapabilities), motionClock_(std::move(motionClock)), timeoutSeconds_(timeoutSeconds) {
    runOffLink = runOffLinkQueue;
}

V2Handshaker::~V2Handshaker() {
    // Dropped without an end: end quietly, telling nobody.
    dropHandlers();
    end(std::nullopt);
}

// MARK: - Handshake

void V2Handshaker::start(std::optional<Bytes> receivedFirstFrame) {
    if (started_ || closed_) return;
    started_ = true;
    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    fc_->onFrame = [weak](Bytes frame) {
        if (auto self = weak.lock()) self->handleFrame(std::move(frame));
    };
    fc_->onClosed = [weak, queue = queue_] {
        queue->async([weak] {
            if (auto self = weak.lock()) self->fail(LinkFailure::closed, "the connection closed");
        });
    };
    fc_->onConnectivity = [weak](FrameConnectionConnectivity report) {
        auto self = weak.lock();
        // A dialled connection has its peer's address once connected: every line names it.
        if (self && !self->tcpRemoteEndpoint_ &&
            std::holds_alternative<FrameConnectionConnectivity::Ready>(report.value)) {
            self->tcpRemoteEndpoint_ = self->fc_->remoteEndpoint();
        }
        if (!self || self->closed_ || !self->current()) return;
        if (self->onConnectivity) self->onConnectivity(report);
    };
    fc_->start(*queue_);
    handle(machine_.start());
    if (closed_) return;
    deadlineTimer_ = queue_->schedule(seconds(timeoutSeconds_), std::nullopt, [weak] {
        if (auto self = weak.lock()) self->deadlineFired();
    });
    if (receivedFirstFrame) handleFrame(std::move(*receivedFirstFrame));
}

void V2Handshaker::deadlineFired() {
    if (authenticated_ || closed_ || !current()) return;
    handle(machine_.deadlineExpired());
}

void V2Handshaker::handleFrame(Bytes frame) {
    if (closed_) return;
    receivedFrame_ = true;
    if (authenticated_) {
        if (!channel_) {
            fail(LinkFailure::unexpectedFrame, "a record before its channel");
            return;
        }
        auto plaintext = channel_->open(frame);
        if (!plaintext) {
            fail(LinkFailure::unexpectedFrame, "a record that does not open");
            return;
        }
        handleAuthenticatedPayload(*plaintext, now());
        return;
    }
    const double arrivalAtMs = now();
    if (machine_.awaitsHello()) {
        handle(machine_.receiveHelloFrame(frame));
    } else {
        if (!peerAnswered_) {
            peerAnswered_ = true;
            if (onPeerAnswered) onPeerAnswered();
        }
        handle(machine_.receiveFrame(frame, arrivalAtMs));
    }
}

void V2Handshaker::handle(std::vector<HandshakeEffect> effects) {
    namespace E = handshakeeffect;
    for (auto& effect : effects) {
        if (closed_) return;
        if (auto* hello = std::get_if<E::SendHello>(&effect)) {
            fc_->sendFrame(std::move(hello->bytes));
        } else if (auto* proof = std::get_if<E::SendHelloProof>(&effect)) {
            fc_->sendFrame(std::move(proof->proof));
        } else if (auto* finished = std::get_if<E::SendFinished>(&effect)) {
            fc_->sendFrame(std::move(finished->record));
        } else if (auto* credential = std::get_if<E::CredentialRequired>(&effect)) {
            requestCredential(credential->request);
        } else if (auto* commit = std::get_if<E::PeerCommitRequired>(&effect)) {
            requestCommit(commit->commit);
        } else if (auto* up = std::get_if<E::LinkUp>(&effect)) {
            promote(std::move(up->session));
        } else if (auto* close = std::get_if<E::Close>(&effect)) {
            fail(close->failure, "the handshake");
        }
    }
}

void V2Handshaker::requestCredential(const CredentialRequest& request) {
    using Answer = std::expected<CredentialMaterial, LinkFailure>;
    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    auto deliver = [weak, queue = queue_, requestID = request.requestID](Answer answer) {
        queue->async([weak, requestID, answer = std::move(answer)]() mutable {
            auto self = weak.lock();
            if (!self || self->closed_ || !self->current()) return;
            self->handle(self->machine_.provideCredential(std::move(answer), requestID));
        });
    };
    const bool running = runOffLink && runOffLink("veltrin.link.credential", [provider = provider_, request, deliver] {
        if (!provider) {
            deliver(std::unexpected(LinkFailure::credentialPreparationFailed));
            return;
        }
        provider->prepareCredential(request, deliver);
    });
    if (!running) deliver(std::unexpected(LinkFailure::credentialPreparationFailed));
}

void V2Handshaker::requestCommit(const AuthenticatedPeerCommit& commit) {
    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    auto deliver = [weak, queue = queue_](bool success) {
        queue->async([weak, success] {
            auto self = weak.lock();
            if (!self || self->closed_ || !self->current()) return;
            self->handle(self->machine_.peerCommitCompleted(success));
        });
    };
    const bool running = runOffLink && runOffLink("veltrin.link.commit", [store = commitStore_, commit, deliver] {
        if (!store) {
            deliver(false);
            return;
        }
        store->commit(commit, deliver);
    });
    if (!running) deliver(false);
}

// MARK: - Promotion and negotiation

void V2Handshaker::promote(AuthenticatedSession session) {
    auto sessionID = SessionID::make(session.sessionID);
    if (!sessionID) {
        fail(LinkFailure::unexpectedFrame, "a session identifier out of range");
        return;
    }
    {
        std::lock_guard lock(sendLock_);
        channel_ = std::move(session.channel);
    }
    motionExporter_ = std::move(session.motionExporter);
    authenticatedSession_ = AuthenticatedSessionFacts{*sessionID, session.localRole, session.remotePeerID};
    currentSessionID_ = *sessionID;
    authenticated_ = true;
    if (deadlineTimer_) deadlineTimer_->cancel();

    // The first record after the finished message announces what this side offers.
    auto announcement = ControlCodec::encode(ControlMessage::capabilities(localCapabilities_));
    if (!announcement || !sealAndSend(*announcement)) {
        fail(LinkFailure::unexpectedFrame, "the capability announcement could not be sent");
        return;
    }

    for (auto& buffered : session.bufferedAppFrames) {
        if (!channel_) {
            fail(LinkFailure::unexpectedFrame, "a buffered record before its channel");
            return;
        }
        auto plaintext = channel_->open(buffered.frame);
        if (!plaintext) {
            fail(LinkFailure::unexpectedFrame, "a buffered record that does not open");
            return;
        }
        handleAuthenticatedPayload(*plaintext, buffered.arrivalAtMs);
        if (closed_) return;
    }

    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    capabilityFallbackTimer_ = queue_->schedule(seconds(capabilityFallbackSeconds), std::nullopt, [weak] {
        if (auto self = weak.lock()) self->capabilityFallbackFired();
    });
}

void V2Handshaker::capabilityFallbackFired() {
    if (!authenticated_ || linked_ || closed_ || !current()) return;
    // A peer that announces nothing speaks the measuring link only.
    finishCapabilityNegotiation(LinkCapabilities::measuringLink);
}

void V2Handshaker::finishCapabilityNegotiation(LinkCapabilities remote) {
    if (!authenticated_ || linked_ || !authenticatedSession_) return;
    if (!LinkCapabilities::validating(remote.rawValue) || !remote.contains(LinkCapabilities::measuringLink) ||
        !localCapabilities_.contains(LinkCapabilities::measuringLink)) {
        fail(LinkFailure::unexpectedFrame, "capabilities without the measuring link");
        return;
    }
    remoteCapabilities_ = remote;

    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    controlLink_ = ControlLink::make(
        [weak, queue = queue_](Bytes plaintext, FrameConnection::SendCompletion completion) {
            auto self = weak.lock();
            if (self && !queue->isCurrent()) {
                self->sealAndSendFromAnyThread(std::move(plaintext), std::move(completion));
                releaseOnQueue(*queue, std::move(self));
                return;
            }
            if (self && self->sealAndSend(plaintext, completion)) return;
            completion(std::unexpected(FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}}));
        },
        [weak, queue = queue_](const ControlLinkTerminalReason& reason) {
            // A send from another thread may find the link full: the session ends on the queue.
            if (!queue->isCurrent()) {
                queue->async([weak, reason] {
                    if (auto self = weak.lock()) {
                        self->fail(self->controlLinkFailure(reason),
                                   "the control link: " + std::string(reason.description()));
                    }
                });
                return;
            }
            if (auto self = weak.lock()) {
                self->fail(self->controlLinkFailure(reason), "the control link: " + std::string(reason.description()));
            }
        });
    linked_ = true;
    if (capabilityFallbackTimer_) capabilityFallbackTimer_->cancel();

    const LinkCapabilities agreed = localCapabilities_ & remoteCapabilities_;
    if (agreed.contains(LinkCapabilities::inputV1)) {
        std::lock_guard lock(sendLock_);
        directControlLink_ = controlLink_;
        directSessionID_ = authenticatedSession_->sessionID;
    }
    if (authenticatedSession_->localRole == PeerRole::satellite && agreed.contains(LinkCapabilities::inputV1)) {
        installSatelliteMotionLane(false);
        if (closed_) return;
    }
    if (auto context = currentContext(); context && onLinkUp) onLinkUp(*context);
}

LinkFailure V2Handshaker::controlLinkFailure(const ControlLinkTerminalReason& reason) const {
    if (std::holds_alternative<ControlLinkTerminalReason::Overflow>(reason.value)) return LinkFailure::gateOverflow;
    // The connection closed by itself (the peer went away) and its close notice is still on
    // its way to the link queue: a send refused in between is that close, not a fault.
    const auto* sendFailure = std::get_if<ControlLinkTerminalReason::SendFailure>(&reason.value);
    if (sendFailure && std::holds_alternative<FrameConnectionSendFailure::Closed>(sendFailure->failure.value) && fc_ &&
        fc_->didNotifyClosed()) {
        return LinkFailure::closed;
    }
    return LinkFailure::unexpectedFrame;
}

std::optional<LinkSessionContext> V2Handshaker::currentContext() const {
    if (!linked_ || !authenticatedSession_) return std::nullopt;
    auto context = LinkSessionContext::make(authenticatedSession_->sessionID, authenticatedSession_->localRole,
                                            authenticatedSession_->remotePeerID,
                                            localCapabilities_ & remoteCapabilities_);
    if (!context) return std::nullopt;
    return *context;
}

// MARK: - Records

void V2Handshaker::handleAuthenticatedPayload(const Bytes& plaintext, double arrivalAtMs) {
    if (auto message = ControlCodec::decode(plaintext)) {
        if (const auto* capabilities = message->get<LinkCapabilities>()) {
            if (linked_) {
                fail(LinkFailure::unexpectedFrame, "a second capability announcement");
            } else {
                finishCapabilityNegotiation(*capabilities);
            }
            return;
        }
        auto context = currentContext();
        if (!linked_ || !authenticatedSession_ || message->sessionID() != authenticatedSession_->sessionID ||
            !context || !context->capabilities().contains(LinkCapabilities::inputV1)) {
            fail(LinkFailure::unexpectedFrame, "a control message out of its session or before input was agreed");
            return;
        }
        switch (message->kind()) {
        case ControlMessage::Case::motionLaneOffer:
        case ControlMessage::Case::motionLaneReady:
        case ControlMessage::Case::motionLaneHealth:
            handleMotionControl(*message, arrivalAtMs);
            return;
        default:
            if (onControlPayload) onControlPayload(*message, arrivalAtMs);
            return;
        }
    }

    if (!LinkAppPayload::decode(plaintext)) {
        fail(LinkFailure::unexpectedFrame, "a record neither control nor gaze");
        return;
    }
    if (!linked_) {
        // A peer that sends gaze or pings before announcing anything does not negotiate.
        finishCapabilityNegotiation(LinkCapabilities::measuringLink);
        if (!linked_) return;
    }
    if (onAppPayload) onAppPayload(plaintext, arrivalAtMs);
}

bool V2Handshaker::sealAndSend(ByteView plaintext) { return sealAndSend(plaintext, nullptr); }

bool V2Handshaker::sealAndSend(ByteView plaintext, FrameConnection::SendCompletion completion) {
    // Records leave in the order they were sealed, whichever thread sealed them.
    std::unique_lock lock(sendLock_);
    if (!authenticated_ || !channel_) return false;
    auto record = channel_->seal(plaintext);
    if (!record) {
        lock.unlock();
        fail(LinkFailure::unexpectedFrame, "a record that could not be sealed");
        return false;
    }
    if (completion) {
        fc_->sendFrame(std::move(*record), std::move(completion));
    } else {
        fc_->sendFrame(std::move(*record));
    }
    return true;
}

void V2Handshaker::sealAndSendFromAnyThread(Bytes plaintext, FrameConnection::SendCompletion completion) {
    bool sent = false;
    FrameConnection::SendCompletion written;
    {
        std::unique_lock lock(sendLock_, std::try_to_lock);
        if (lock && directControlLink_ && channel_) {
            if (auto record = channel_->seal(plaintext)) {
                written = fc_->sendFrameFromAnyThread(std::move(*record), std::move(completion));
                sent = true;
            }
        }
    }
    if (sent) {
        // The kernel has the whole record: its delivery is reported here, with no lock held.
        if (written) written({});
        return;
    }
    // Busy, ended, or a record that would not seal: the queue sends it (and ends the session
    // on a seal failure).
    queue_->async([weak = weak_from_this(), plaintext = std::move(plaintext), completion = std::move(completion)] {
        auto self = weak.lock();
        if (self && self->sealAndSend(plaintext, completion)) return;
        completion(std::unexpected(FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}}));
    });
}

bool V2Handshaker::controlGatesAdmit(const ControlMessage& message) const {
    if (!linked_) return false;
    auto context = currentContext();
    if (!context || !context->capabilities().contains(LinkCapabilities::inputV1)) return false;
    if (message.sessionID() != context->sessionID()) return false;
    return controlLink_ != nullptr;
}

bool V2Handshaker::sendControl(const ControlMessage& message) {
    if (!controlGatesAdmit(message)) return false;
    return controlLink_->enqueue(message, nullptr) == ControlLinkEnqueueResult::enqueued;
}

void V2Handshaker::sendReliableControl(const ControlMessage& message, std::function<void(bool)> completion) {
    if (!controlGatesAdmit(message)) {
        if (completion) completion(false);
        return;
    }
    controlLink_->enqueue(message, std::move(completion));
}

bool V2Handshaker::sendReliableControlFromAnyThread(const ControlMessage& message,
                                                    std::function<void(bool)>& completion) {
    std::shared_ptr<ControlLink> link;
    {
        // Never waits: the caller may be the event tap, which must not.
        std::unique_lock lock(sendLock_, std::try_to_lock);
        if (!lock || !directControlLink_ || message.sessionID() != directSessionID_) return false;
        link = directControlLink_;
    }
    link->enqueue(message, std::move(completion));
    return true;
}

// MARK: - Ending

void V2Handshaker::dropHandlers() {
    isCurrent = nullptr;
    onLinkUp = nullptr;
    onClose = nullptr;
    onAppPayload = nullptr;
    onControlPayload = nullptr;
    onMotionLaneStatus = nullptr;
    onMotionSnapshot = nullptr;
    onConnectivity = nullptr;
    onPeerAnswered = nullptr;
}

void V2Handshaker::teardown() { end(std::nullopt); }

std::string V2Handshaker::peerText() const {
    if (!tcpRemoteEndpoint_) return "an unknown address";
    asio::ip::address address = tcpRemoteEndpoint_->address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string() + " port " + std::to_string(tcpRemoteEndpoint_->port());
}

std::string V2Handshaker::sessionText() const {
    if (!currentSessionID_) return "no session yet";
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "session ";
    for (std::size_t i = 0; i < 4; ++i) {
        text += digits[currentSessionID_->bytes()[i] >> 4];
        text += digits[currentSessionID_->bytes()[i] & 15];
    }
    return text;
}

void V2Handshaker::fail(LinkFailure failure, std::string why) {
    if (!closed_) endDetail_ = std::move(why);
    end(failure);
}

void V2Handshaker::end(std::optional<LinkFailure> failure) {
    if (closed_) return;
    // Set first: the control link's terminal notice, timers, frames, task answers and
    // lane events that follow all find the driver closed.
    closed_ = true;
    {
        std::lock_guard lock(sendLock_);
        directControlLink_.reset();
        directSessionID_.reset();
    }
    if (auto link = std::exchange(controlLink_, nullptr)) link->close();
    closeMotionLane(true);
    if (attemptTicket_) attemptTicket_->invalidate();
    authenticated_ = false;
    linked_ = false;
    {
        std::lock_guard lock(sendLock_);
        channel_.reset();
    }
    motionExporter_.reset();
    authenticatedSession_.reset();
    remoteCapabilities_ = LinkCapabilities(0);
    auto report = std::move(onClose);
    dropHandlers();
    if (deadlineTimer_) deadlineTimer_->cancel();
    if (capabilityFallbackTimer_) capabilityFallbackTimer_->cancel();
    if (motionReofferTimer_) motionReofferTimer_->cancel();
    if (motionSilenceTimer_) motionSilenceTimer_->cancel();
    if (fc_) fc_->teardown();
    if (failure && report) report(*failure);
}

// MARK: - Motion lane

std::shared_ptr<MotionLane> V2Handshaker::makeMotionLane(MotionLaneRole role,
                                                         std::shared_ptr<MotionDatagramCodec> codec,
                                                         std::shared_ptr<MotionLaneDatagramBackend> backend) {
    const std::uint64_t laneGeneration = ++motionLaneGeneration_;
    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    auto forward = [weak, queue = queue_, laneGeneration](const MotionLaneEvent& event) {
        queue->async([weak, laneGeneration, event] {
            if (auto self = weak.lock()) self->handleMotionLaneEvent(laneGeneration, event);
        });
    };
    return MotionLane::make(role, std::move(codec), std::move(backend), 0, 0, motionClock_, std::move(forward),
                            /*automaticPolling=*/true, onMotionLaneThread);
}

void V2Handshaker::installSatelliteMotionLane(bool reoffer) {
    if (motionLane_ || !authenticatedSession_ || authenticatedSession_->localRole != PeerRole::satellite ||
        !motionExporter_) {
        fail(LinkFailure::unexpectedFrame, "a motion lane offered out of turn");
        return;
    }
    // At link-up a lane that cannot be made ends the session; later, it is tried again.
    const auto unavailable = [&](const char* why) {
        if (!reoffer) {
            fail(LinkFailure::unexpectedFrame, why);
            return;
        }
        log->write("link: motion lane not offered",
                                              std::string(why) + "; tried again in " +
                                                  std::to_string(motionReofferBackoff_.count()) + " ms, " +
                                                  sessionText());
        scheduleSatelliteMotionReoffer(motionReofferBackoff_);
        motionReofferBackoff_ = std::min(motionReofferBackoff_ * 2, motionReofferLongestDelay);
    };
    auto codec = MotionDatagramCodec::forExporter(motionExporter_);
    auto backend = motionBackends.listening(0);
    if (!backend) return unavailable("no motion socket");
    if (lastMotionOfferSequence_ == kMaximumSequence) return unavailable("motion offers used up");
    const std::uint64_t offerSequence = ++lastMotionOfferSequence_;
    auto lane = makeMotionLane(MotionLaneRole::satellite, codec, motionBackends.forLane(*backend));
    motionBackend_ = *backend;
    motionLane_ = lane;
    publishMotionStatus(false, std::nullopt, true);

    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    std::weak_ptr<MotionLane> weakLane = lane;
    motionBackend_->observeBoundPort([weak, weakLane, queue = queue_, offerSequence](std::uint16_t port) {
        queue->async([weak, weakLane, offerSequence, port] {
            auto self = weak.lock();
            auto reporting = weakLane.lock();
            if (!self || !reporting) return;
            self->satelliteBoundPortReported(reporting, offerSequence, port);
        });
    });

    if (!lane->beginOffer(offerSequence, std::nullopt)) {
        closeMotionLane(true);
        if (reoffer) unavailable("the lane refused its offer");
        return;
    }
    watchSatelliteMotionLane(motionOfferConfirmationTime);
}

void V2Handshaker::scheduleSatelliteMotionReoffer(std::chrono::milliseconds delay) {
    closeMotionLane(false);
    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    motionReofferTimer_ = queue_->schedule(delay, std::nullopt, [weak] {
        auto self = weak.lock();
        if (!self || self->closed_ || !self->linked_ || self->motionLane_) return;
        self->log->write("link: motion lane offered again",
                         "to the host at " + self->peerText() + ", " + self->sessionText());
        self->installSatelliteMotionLane(true);
    });
}

void V2Handshaker::watchSatelliteMotionLane(std::chrono::milliseconds within) {
    if (motionSilenceTimer_) motionSilenceTimer_->cancel();
    std::weak_ptr<V2Handshaker> weak = weak_from_this();
    const std::uint64_t laneGeneration = motionLaneGeneration_;
    motionSilenceTimer_ = queue_->schedule(within, std::nullopt, [weak, laneGeneration] {
        auto self = weak.lock();
        if (!self || self->closed_ || !self->linked_ || !self->motionLane_ ||
            self->motionLaneGeneration_ != laneGeneration || self->motionLane_->snapshot().activeHealth) {
            return;
        }
        // The host's end is gone (closed by itself, or never made): no message would say so.
        self->log->write("link: motion lane silent", "no valid probe from the host at " + self->peerText() +
                                                         "; offering a new lane, " + self->sessionText());
        self->scheduleSatelliteMotionReoffer(std::chrono::milliseconds(0));
    });
}

void V2Handshaker::satelliteBoundPortReported(const std::shared_ptr<MotionLane>& reportingLane,
                                              std::uint64_t offerSequence, std::uint16_t port) {
    if (closed_ || reportingLane != motionLane_ || !authenticatedSession_ || offerSequence == 0 || port == 0) {
        return;
    }
    auto sequence = MotionLaneSequence::make(offerSequence);
    auto offer = MotionLaneOffer::make(authenticatedSession_->sessionID, *sequence, port,
                                       MotionLaneOffer::maximumDatagramBytes);
    if (!offer || !sendControl(ControlMessage::motionLaneOffer(*offer))) closeMotionLane(true);
}

bool V2Handshaker::installHostMotionLane(const MotionLaneOffer& offer) {
    if (!authenticatedSession_ || authenticatedSession_->localRole != PeerRole::host ||
        offer.datagramByteLimit() != MotionLaneOffer::maximumDatagramBytes ||
        offer.offerSequence().rawValue() <= lastMotionOfferSequence_ || !motionExporter_) {
        return false;
    }
    auto codec = MotionDatagramCodec::forExporter(motionExporter_);
    // Past link-up a lane that cannot be made leaves the session up: the satellite offers again.
    const bool reoffer = lastMotionOfferSequence_ != 0;
    const auto unavailable = [&](const char* why) {
        if (!reoffer) return false;
        log->write("link: motion lane not installed",
                                              std::string(why) + ", from the satellite at " + peerText() + ", " +
                                                  sessionText());
        lastMotionOfferSequence_ = offer.offerSequence().rawValue();
        return true;
    };
    if (motionLane_) {
        log->write("link: motion lane replaced",
                                              "the satellite at " + peerText() + " offered a new lane, " + sessionText());
        closeMotionLane(true);
    }

    auto remote = tcpRemoteEndpoint_ ? tcpRemoteEndpoint_ : fc_->remoteEndpoint();
    if (!remote) return unavailable("no address for the satellite");
    auto backend = motionBackends.dialing();
    auto route = backend->registerRemote(remote, offer.udpPort());
    if (!route) {
        backend->close();
        return unavailable("no route to its motion port");
    }
    const std::uint64_t offerSequence = offer.offerSequence().rawValue();
    auto lane = makeMotionLane(MotionLaneRole::host, codec, motionBackends.forLane(backend));
    motionBackend_ = backend;
    motionLane_ = lane;
    lastMotionOfferSequence_ = offerSequence;
    currentMotionProof_.reset();
    lastRemoteMotionHealthSequence_ = 0;
    publishMotionStatus(false, std::nullopt, true);

    if (!lane->beginOffer(offerSequence, *route)) {
        closeMotionLane(true);
        return unavailable("the lane refused its offer");
    }
    return true;
}

void V2Handshaker::handleMotionControl(const ControlMessage& message, double) {
    if (!authenticatedSession_) {
        fail(LinkFailure::unexpectedFrame, "a motion message before authentication");
        return;
    }
    const SessionID sessionID = authenticatedSession_->sessionID;
    const PeerRole role = authenticatedSession_->localRole;

    if (const auto* offer = message.get<MotionLaneOffer>()) {
        if (role != PeerRole::host || !installHostMotionLane(*offer)) fail(LinkFailure::unexpectedFrame, "a motion lane offer that cannot be installed");
        return;
    }

    if (const auto* ready = message.get<MotionLaneReady>()) {
        if (role == PeerRole::host) {
            fail(LinkFailure::unexpectedFrame, "a motion lane ready message sent to the host");
            return;
        }
        const MotionLaneProof proof{sessionID, ready->offerSequence, ready->creditSequence, ready->probeSequence};
        if (!motionLane_ || !motionLane_->acceptReliableReady(laneProof(proof))) return;
        currentMotionProof_ = proof;
        publishMotionStatus(motionLane_->snapshot().activeHealth, currentMotionProof_, false);
        sendSatelliteMotionHealth(MotionLaneHealthStatus::ready, proof);
        return;
    }

    if (const auto* health = message.get<MotionLaneHealth>()) {
        if (role != PeerRole::host) return;
        if (health->healthSequence().rawValue() <= lastRemoteMotionHealthSequence_ ||
            health->offerSequence().rawValue() != lastMotionOfferSequence_) {
            return;
        }
        lastRemoteMotionHealthSequence_ = health->healthSequence().rawValue();
        if (health->status() != MotionLaneHealthStatus::ready || !health->creditSequence() ||
            !health->probeSequence()) {
            if (motionLane_) motionLane_->invalidateReliableConfirmation();
            currentMotionProof_.reset();
            publishMotionStatus(false, std::nullopt, false);
            return;
        }
        const MotionLaneProof proof{sessionID, health->offerSequence(), *health->creditSequence(),
                                    *health->probeSequence()};
        if (motionLane_ && motionLane_->acceptReliableHealth(laneProof(proof))) {
            currentMotionProof_ = proof;
            publishMotionStatus(true, currentMotionProof_, false);
        }
    }
}

void V2Handshaker::handleMotionLaneEvent(std::uint64_t laneGeneration, const MotionLaneEvent& event) {
    if (closed_ || laneGeneration != motionLaneGeneration_ || !motionLane_ || !authenticatedSession_) return;
    const PeerRole role = authenticatedSession_->localRole;

    if (const auto* candidate = std::get_if<MotionLaneEvent::ReadyCandidate>(&event.value)) {
        if (role != PeerRole::host) return;
        auto offer = MotionLaneSequence::make(candidate->proof.offerSequence);
        auto credit = MotionLaneSequence::make(candidate->proof.creditSequence);
        auto probe = MotionLaneSequence::make(candidate->proof.probeSequence);
        if (!offer || !credit || !probe) return;
        auto ready = MotionLaneReady{authenticatedSession_->sessionID, *offer, *credit, *probe};
        if (!sendControl(ControlMessage::motionLaneReady(ready))) closeMotionLane(true);
        return;
    }
    if (const auto* change = std::get_if<MotionLaneEvent::ActiveHealthChanged>(&event.value)) {
        publishMotionStatus(change->active, currentMotionProof_, false);
        if (role == PeerRole::satellite) {
            if (change->active) {
                motionReofferBackoff_ = motionReofferDelay;
                if (motionSilenceTimer_) motionSilenceTimer_->cancel();
            } else if (currentMotionProof_) {
                watchSatelliteMotionLane(motionSilenceTime);
            }
        }
        if (role == PeerRole::satellite && currentMotionProof_) {
            sendSatelliteMotionHealth(change->active ? MotionLaneHealthStatus::ready
                                                     : MotionLaneHealthStatus::degraded,
                                      *currentMotionProof_);
        }
        return;
    }
    if (const auto* data = std::get_if<MotionLaneEvent::MotionData>(&event.value)) {
        if (role != PeerRole::satellite) return;
        auto payload = LeaseWireCodec::decode(data->payload);
        if (!payload) return;
        const auto* snapshot = std::get_if<MotionSnapshot>(&*payload);
        if (!snapshot || snapshot->fence().sessionID != authenticatedSession_->sessionID ||
            snapshot->fence().epoch.rawValue() != data->fence.epoch ||
            snapshot->fence().generation.rawValue() != data->fence.generation) {
            return;
        }
        if (onMotionSnapshot) onMotionSnapshot(ReceivedMotionSnapshot{*snapshot, data->expiresAt}, now());
        return;
    }
    if (const auto* closed = std::get_if<MotionLaneEvent::Closed>(&event.value)) {
        log->write(
            "link: motion lane closed (" + std::string(description(closed->reason)) + ")",
            std::string(role == PeerRole::host ? "this host's lane" : "this satellite's lane") + ", peer " +
                peerText() + ", " + sessionText());
        publishMotionStatus(false, currentMotionProof_, false);
        // The lane closed by itself (the driver's own closes retire the lane first, so
        // their events never get here): the satellite offers a new lane, so a transient
        // failure does not cost motion for the rest of the session.
        if (role == PeerRole::satellite) {
            // A path that keeps failing costs fewer and fewer offers, until a lane works again.
            scheduleSatelliteMotionReoffer(motionReofferBackoff_);
            motionReofferBackoff_ = std::min(motionReofferBackoff_ * 2, motionReofferLongestDelay);
        } else {
            // The host drops its closed lane: nothing is sent on it, and the next offer installs.
            closeMotionLane(false);
        }
    }
    // routeAuthenticated and rejected change nothing here.
}

void V2Handshaker::sendSatelliteMotionHealth(MotionLaneHealthStatus status, const MotionLaneProof& proof) {
    if (!authenticatedSession_ || authenticatedSession_->localRole != PeerRole::satellite ||
        proof.sessionID != authenticatedSession_->sessionID || nextMotionHealthSequence_ == kMaximumSequence) {
        closeMotionLane(true);
        return;
    }
    const auto healthSequence = MotionLaneSequence::make(++nextMotionHealthSequence_);
    const bool ready = status == MotionLaneHealthStatus::ready;
    auto health = MotionLaneHealth::make(proof.sessionID, proof.offerSequence, *healthSequence, status,
                                         ready ? std::optional(proof.creditSequence) : std::nullopt,
                                         ready ? std::optional(proof.probeSequence) : std::nullopt);
    if (!health || !sendControl(ControlMessage::motionLaneHealth(*health))) closeMotionLane(true);
}

void V2Handshaker::publishMotionStatus(bool active, const std::optional<MotionLaneProof>& proof, bool force) {
    if (!authenticatedSession_) return;
    MotionLaneStatus status{authenticatedSession_->sessionID, active, proof};
    if (!force && lastPublishedMotionStatus_ == status) return;
    lastPublishedMotionStatus_ = status;
    if (onMotionLaneStatus) onMotionLaneStatus(status, now());
}

void V2Handshaker::closeMotionLane(bool publishClosed) {
    if (publishClosed && ((lastPublishedMotionStatus_ && lastPublishedMotionStatus_->active) || currentMotionProof_)) {
        publishMotionStatus(false, currentMotionProof_, false);
    }
    auto lane = std::exchange(motionLane_, nullptr);
    motionBackend_.reset();
    ++motionLaneGeneration_;  // late events of the old lane are dropped
    currentMotionProof_.reset();
    if (lane) lane->close(MotionLaneCloseReason::requested);
}

bool V2Handshaker::setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence) {
    if (!linked_ || !authenticatedSession_) return false;
    if (fence && fence->sessionID != authenticatedSession_->sessionID) return false;
    if (!motionLane_) return false;
    if (fence) {
        motionLane_->setAuthorityFence(MotionLaneAuthorityFence{fence->epoch.rawValue(), fence->generation.rawValue()});
    } else {
        motionLane_->setAuthorityFence(std::nullopt);
    }
    return true;
}

void V2Handshaker::sendMotionPayload(Bytes payload, const LeaseFenceIdentity& fence,
                                     std::function<void(bool)> completion) {
    auto refuse = [&] {
        if (completion) completion(false);
    };
    if (!linked_ || !authenticatedSession_ || fence.sessionID != authenticatedSession_->sessionID || !motionLane_) {
        refuse();
        return;
    }
    auto decoded = LeaseWireCodec::decode(payload);
    const auto* snapshot = decoded ? std::get_if<MotionSnapshot>(&*decoded) : nullptr;
    if (!snapshot || snapshot->fence() != fence) {
        refuse();
        return;
    }
    const MotionLaneAuthorityFence laneFence{fence.epoch.rawValue(), fence.generation.rawValue()};
    if (!motionLane_->sendMotion(std::move(payload), laneFence, completion)) refuse();
}

}  // namespace veltrin
