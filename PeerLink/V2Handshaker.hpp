#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlLink.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/FrameConnection.hpp"
#include "PeerLink/HandshakeAttemptTicket.hpp"
#include "PeerLink/HandshakeCredentialProvider.hpp"
#include "PeerLink/HandshakeMachine.hpp"
#include "PeerLink/LinkCapabilities.hpp"
#include "PeerLink/LinkFailure.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/LiveMotionLaneDatagramBackend.hpp"
#include "PeerLink/MotionLane.hpp"
#include "PeerLink/MotionLaneStatus.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/PeerRole.hpp"
#include "PeerLink/SecureChannel.hpp"
#include "PeerLink/SessionKeyExporter.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/RateLimitedLog.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// Drives one TCP connection of the version-2 link from its first frame to its end:
// the handshake (credentials and the peer commit asked for off the link queue), the
// promotion to a sealed session, capability negotiation, the dispatch of every record
// (control messages, gaze reports and pings) and the session's UDP motion lane.
//
// Confined to the link queue given at creation: every operation must be called there
// and every handler is called there, but for sendReliableControlFromAnyThread(). That one
// and the records it seals meet the queue under `sendLock_`, which guards the sealing
// side of the channel and what such a send reads; a caller off the queue only tries it. Every closure handed to other
// objects holds the driver weakly, so a dropped driver ends quietly; the creator drops
// it on the link queue, normally after teardown() or fail().
//
// A session ends exactly once: fail() reports one LinkFailure through onClose, teardown()
// reports nothing; both close the control link and the motion lane (publishing its
// closed status), invalidate the attempt ticket and tear the connection down.
class V2Handshaker : public std::enable_shared_from_this<V2Handshaker> {
public:
    using Clock = std::function<double()>;

    static constexpr double capabilityFallbackSeconds = 0.5;
    // The satellite's pause between a lane that closed by itself and its next offer, so a
    // path that keeps failing costs a few offers a second, not a stream of them.
    static constexpr std::chrono::milliseconds motionReofferDelay{250};
    // A re-offer that cannot be made is tried again after twice the last pause, up to this.
    static constexpr std::chrono::milliseconds motionReofferLongestDelay{4000};
    // How long the satellite's lane may go without a valid probe once it stopped being active
    // (probes age out after about 350 ms, so about a second in all) before it offers a new
    // lane, and how long an offer may wait for its confirmation.
    static constexpr std::chrono::milliseconds motionSilenceTime{650};
    static constexpr std::chrono::milliseconds motionOfferConfirmationTime{3000};

    // The connection's frames start flowing at start(). `clock` gives milliseconds for
    // arrival times and status reports; `motionClock` is the motion lanes' continuous
    // clock (the system's when absent).
    static std::shared_ptr<V2Handshaker> make(std::shared_ptr<FrameConnection> connection, HandshakeMachine machine,
                                              std::uint64_t generation, double timeoutSeconds,
                                              std::shared_ptr<SerialQueue> queue, Clock clock,
                                              std::shared_ptr<HandshakeCredentialProvider> provider,
                                              std::shared_ptr<PeerCommitStore> commitStore,
                                              LinkCapabilities localCapabilities,
                                              std::shared_ptr<HandshakeAttemptTicket> attemptTicket,
                                              std::shared_ptr<const ContinuousTimeSource> motionClock = nullptr);
    ~V2Handshaker();

    V2Handshaker(const V2Handshaker&) = delete;
    V2Handshaker& operator=(const V2Handshaker&) = delete;

    // The creator's test that this driver is still its current attempt, asked before
    // acting on the deadline, the capability fallback, a credential or commit answer and
    // a connectivity report. While it is absent all of those are ignored.
    std::function<bool()> isCurrent;
    std::function<void(const LinkSessionContext&)> onLinkUp;
    std::function<void(LinkFailure)> onClose;
    // The undecoded plaintext of each gaze report or ping, with its record's arrival time.
    std::function<void(const Bytes&, double)> onAppPayload;
    // Each control message but capabilities and the three motion-lane messages.
    std::function<void(const ControlMessage&, double)> onControlPayload;
    std::function<void(const MotionLaneStatus&, double)> onMotionLaneStatus;
    std::function<void(const ReceivedMotionSnapshot&, double)> onMotionSnapshot;
    std::function<void(const FrameConnectionConnectivity&)> onConnectivity;
    // The peer's first frame after its hello arrived (it answered this side's hello).
    std::function<void()> onPeerAnswered;
    // Given to each motion lane (MotionLane::make's `onLaneThread`).
    std::function<void()> onMotionLaneThread;
    // Where the diagnostic lines go (the program's standard error unless the creator says).
    std::shared_ptr<RateLimitedLog> log = RateLimitedLog::sharedStandardError();
    // Runs a credential or commit request off the link queue, so a provider that blocks never
    // holds the link up: on a thread of its own unless replaced (a deterministic driver runs
    // it inline). False, with nothing run, when it cannot; the request is then refused.
    using OffLinkRunner = std::function<bool(std::string label, std::function<void()> work)>;
    OffLinkRunner runOffLink;

    // How the motion lanes get their UDP sockets: the satellite's listening one, the host's
    // dialing one, and the backend each lane sends through (the socket itself unless a test
    // puts something around it). Read whenever a lane is made.
    struct MotionBackends {
        using Listening = std::function<
            std::expected<std::shared_ptr<LiveMotionLaneDatagramBackend>, LiveMotionLaneDatagramBackendFailure>(
                std::uint16_t port)>;
        Listening listening = &LiveMotionLaneDatagramBackend::listening;
        std::function<std::shared_ptr<LiveMotionLaneDatagramBackend>()> dialing = &LiveMotionLaneDatagramBackend::dialing;
        std::function<std::shared_ptr<MotionLaneDatagramBackend>(std::shared_ptr<LiveMotionLaneDatagramBackend>)>
            forLane = [](std::shared_ptr<LiveMotionLaneDatagramBackend> socket) {
                return std::shared_ptr<MotionLaneDatagramBackend>(std::move(socket));
            };
    };
    MotionBackends motionBackends;

    // `receivedFirstFrame`: a frame the creator already read from the connection (the host
    // reads the satellite's hello before it resolves its configuration), handled right after
    // this side's hello went out.
    void start(std::optional<Bytes> receivedFirstFrame = std::nullopt);

    // Seals one record and sends it as one frame; false before promotion or once closed.
    // A seal failure ends the session with unexpectedFrame.
    bool sealAndSend(ByteView plaintext);
    // True when the control link took the message. Refused (false) unless linked with
    // inputV1 and the message names this session; never ends the session.
    bool sendControl(const ControlMessage& message);
    // Like sendControl; `completion` tells whether the message reached the transport
    // (false at once when a gate refuses).
    void sendReliableControl(const ControlMessage& message, std::function<void(bool)> completion);
    // From a thread other than the link queue: sendReliableControl() on the caller's thread,
    // its record written there when the connection is idle, so the queue need not wake first.
    // False, with `completion` untouched, when the link is busy sealing, not linked with
    // inputV1, or of another session: the caller then goes through the queue. The completion
    // runs on this thread when the record went out whole here (or the control link refuses),
    // else on the queue.
    bool sendReliableControlFromAnyThread(const ControlMessage& message, std::function<void(bool)>& completion);

    // Sets (a fence of this session) or clears (none) the motion lane's authority fence.
    // False unless linked with a lane, or for a fence of another session.
    bool setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence);
    // Sends lease wire bytes of one motion snapshot carrying `fence` on the lane. The
    // completion gets false at once for any refusal, else the lane's answer (on the
    // lane's queue).
    void sendMotionPayload(Bytes payload, const LeaseFenceIdentity& fence, std::function<void(bool)> completion);

    // Quiet end; idempotent.
    void teardown();
    // Noisy end: reports `failure` through onClose once; idempotent. `why` names the check
    // that ended it, for the diagnostic log (endDetail()).
    void fail(LinkFailure failure, std::string why = {});
    // What ended the session, when fail() named it.
    const std::string& endDetail() const { return endDetail_; }
    // For the diagnostic log: "<address> port <n>" of the peer, and "session <first bytes>".
    std::string peerText() const;
    std::string sessionText() const;

    // An event of the lane made under `laneGeneration`; dropped unless that lane is still
    // the installed one. The lanes' handlers deliver here through the link queue.
    void handleMotionLaneEvent(std::uint64_t laneGeneration, const MotionLaneEvent& event);

    std::uint64_t generation() const { return generation_; }
    // Set at promotion; stays set after the end, so the creator can tell which session ended.
    const std::optional<SessionID>& currentSessionID() const { return currentSessionID_; }
    bool authenticated() const { return authenticated_; }
    // Whether any frame came from the peer.
    bool receivedFrame() const { return receivedFrame_; }
    bool linked() const { return linked_; }
    bool closed() const { return closed_; }
    // The session context while linked.
    std::optional<LinkSessionContext> currentContext() const;
    std::uint64_t motionLaneGeneration() const { return motionLaneGeneration_; }

private:
    struct AuthenticatedSessionFacts {
        SessionID sessionID;
        PeerRole localRole;
        PeerID remotePeerID;
    };

    V2Handshaker(std::shared_ptr<FrameConnection> connection, HandshakeMachine machine, std::uint64_t generation,
                 double timeoutSeconds, std::shared_ptr<SerialQueue> queue, Clock clock,
                 std::shared_ptr<HandshakeCredentialProvider> provider, std::shared_ptr<PeerCommitStore> commitStore,
                 LinkCapabilities localCapabilities, std::shared_ptr<HandshakeAttemptTicket> attemptTicket,
                 std::shared_ptr<const ContinuousTimeSource> motionClock);

    bool current() const { return isCurrent && isCurrent(); }
    double now() const { return clock_ ? clock_() : 0; }

    // Handshake and session.
    void handleFrame(Bytes frame);
    void handle(std::vector<HandshakeEffect> effects);
    void requestCredential(const CredentialRequest& request);
    void requestCommit(const AuthenticatedPeerCommit& commit);
    void deadlineFired();
    void promote(AuthenticatedSession session);
    void capabilityFallbackFired();
    void finishCapabilityNegotiation(LinkCapabilities remote);
    void handleAuthenticatedPayload(const Bytes& plaintext, double arrivalAtMs);
    bool sealAndSend(ByteView plaintext, FrameConnection::SendCompletion completion);
    // The control link's send off the queue: sealed and written on this thread, or handed
    // to the queue when the link is busy or closed.
    void sealAndSendFromAnyThread(Bytes plaintext, FrameConnection::SendCompletion completion);
    bool controlGatesAdmit(const ControlMessage& message) const;
    // How the end of the control link ends the session.
    LinkFailure controlLinkFailure(const ControlLinkTerminalReason& reason) const;
    void end(std::optional<LinkFailure> failure);
    // Clears every handler, so that nothing reaches the driver's owner any more.
    void dropHandlers();

    // Motion lane.
    std::shared_ptr<MotionLane> makeMotionLane(MotionLaneRole role, std::shared_ptr<MotionDatagramCodec> codec,
                                               std::shared_ptr<MotionLaneDatagramBackend> backend);
    // `reoffer`: not the lane of link-up, so a failure to make it is tried again later.
    void installSatelliteMotionLane(bool reoffer);
    void scheduleSatelliteMotionReoffer(std::chrono::milliseconds delay);
    // Offers a new lane unless the current one is active within `within`.
    void watchSatelliteMotionLane(std::chrono::milliseconds within);
    bool installHostMotionLane(const MotionLaneOffer& offer);
    void satelliteBoundPortReported(const std::shared_ptr<MotionLane>& reportingLane, std::uint64_t offerSequence,
                                    std::uint16_t port);
    void handleMotionControl(const ControlMessage& message, double arrivalAtMs);
    void sendSatelliteMotionHealth(MotionLaneHealthStatus status, const MotionLaneProof& proof);
    void publishMotionStatus(bool active, const std::optional<MotionLaneProof>& proof, bool force);
    void closeMotionLane(bool publishClosed);

    const std::uint64_t generation_;
    std::shared_ptr<FrameConnection> fc_;
    std::optional<asio::ip::tcp::endpoint> tcpRemoteEndpoint_;
    HandshakeMachine machine_;
    const std::shared_ptr<SerialQueue> queue_;
    const Clock clock_;
    const std::shared_ptr<HandshakeCredentialProvider> provider_;
    const std::shared_ptr<PeerCommitStore> commitStore_;
    const std::shared_ptr<HandshakeAttemptTicket> attemptTicket_;
    const LinkCapabilities localCapabilities_;
    const std::shared_ptr<const ContinuousTimeSource> motionClock_;
    std::optional<SecureChannel> channel_;
    std::shared_ptr<SessionKeyExporter> motionExporter_;

    std::shared_ptr<MotionLane> motionLane_;
    std::shared_ptr<LiveMotionLaneDatagramBackend> motionBackend_;
    std::uint64_t lastMotionOfferSequence_ = 0;
    std::uint64_t nextMotionHealthSequence_ = 0;
    std::uint64_t lastRemoteMotionHealthSequence_ = 0;
    std::optional<MotionLaneProof> currentMotionProof_;
    std::optional<MotionLaneStatus> lastPublishedMotionStatus_;
    std::uint64_t motionLaneGeneration_ = 0;

    std::shared_ptr<ControlLink> controlLink_;
    // Under sendLock_: the channel's sealing (with channel_ set and reset) and, while linked
    // with inputV1, the session and control link a send from another thread uses.
    std::recursive_mutex sendLock_;
    std::shared_ptr<ControlLink> directControlLink_;
    std::optional<SessionID> directSessionID_;
    std::optional<AuthenticatedSessionFacts> authenticatedSession_;
    std::optional<SessionID> currentSessionID_;
    bool started_ = false;
    bool authenticated_ = false;
    bool peerAnswered_ = false;
    bool receivedFrame_ = false;
    bool linked_ = false;
    bool closed_ = false;
    const double timeoutSeconds_;
    LinkCapabilities remoteCapabilities_{0};

    std::string endDetail_;
    std::shared_ptr<SerialQueue::Timer> deadlineTimer_;
    std::shared_ptr<SerialQueue::Timer> capabilityFallbackTimer_;
    std::shared_ptr<SerialQueue::Timer> motionReofferTimer_;
    std::shared_ptr<SerialQueue::Timer> motionSilenceTimer_;
    std::chrono::milliseconds motionReofferBackoff_ = motionReofferDelay;
};

}  // namespace veltrin
