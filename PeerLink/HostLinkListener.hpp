#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "PeerLink/HandshakeAttemptConfiguration.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/HostLinkAttempts.hpp"
#include "PeerLink/Ipv6Prefix.hpp"
#include "PeerLink/LinkCapabilities.hpp"
#include "PeerLink/LinkEndpointSubmissions.hpp"
#include "PeerLink/LinkTcpAcceptor.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/ReportListening.hpp"
#include "PeerLink/ServiceAdvertising.hpp"
#include "PeerLink/V2Handshaker.hpp"
#include "Toolkit/RateLimitedLog.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// The host's end of the version-2 link. It listens for TCP (dual-stack), advertises
// itself as "_veltrin-rovori._tcp" with this installation's peer identifier in the TXT
// key "peerID", and runs one session driver in the host role per accepted connection.
// It keeps at most one linked session (the peer) and a few connection attempts side by
// side, each with 2 s from its accept to link-up: an attempt first waits for the
// satellite's hello, answers it with a challenge (a hello with a fresh nonce and no offers)
// and waits for the proof of the pair key (`HelloProof`), only then has its configuration
// resolved (one attempt at a time, on one worker), then runs its handshake, its own hello
// carrying the challenge's nonce. The hello keys of the latest configuration are kept, so a
// proof that fails is refused before any lookup (and those that came before the keys were
// known, as soon as they are; a lookup's answer tells the keys even when its attempt has
// gone). Until it has proven a hello an attempt holds only one of many waiting places, none
// of which gives way before it has had a few round trips unless its source holds far more;
// a source (an address on the host's own links, a /64 elsewhere) holds two at most; a proven
// hello takes one of the few places of the link, where only an attempt that has sat on this
// side's hello for a few round trips gives way (`HostLinkAttempts`). A connection for which
// nothing may give way is closed as it is accepted, and the attempts share one deadline
// timer, so a stranger's rate costs no more than the places. A hello seen before is refused
// as a replay before any lookup, and one of another protocol version is answered with this
// side's hello and refused. So strangers opening connections, forging hellos or replaying a
// captured one from many addresses cannot keep a genuine satellite from linking, and a
// connection that proves nothing costs neither a thread nor a read of the stored key. A candidate that links up
// replaces the peer (its session reported closed, then the new context and link up,
// with no link-down in between). Every send goes to the peer. Refused handshakes and
// ended links are written to the diagnostic log, a line per cause at most every few
// seconds.
//
// All state lives on the queue "veltrin.listener.v2"; every handler runs there. start()
// blocks its caller: never call it on the queue or from a handler.
class HostLinkListener final : public ReportListening, public std::enable_shared_from_this<HostLinkListener> {
public:
    using Clock = std::function<double()>;
    using AdvertiserFactory = std::function<std::unique_ptr<ServiceAdvertising>()>;
    // The host's own on-link IPv6 prefixes, as the system tells them now (the program passes
    // the platform's reader; none: only link-local addresses count as on-link).
    using OnLinkPrefixReading = std::function<std::vector<Ipv6Prefix>()>;

    static constexpr std::chrono::nanoseconds attemptTimeout = std::chrono::seconds(2);
    // Connection attempts past their proof that proceed side by side.
    static constexpr std::size_t maximumAttempts = 8;
    // Connections that have not proven a hello yet: each costs a socket and a small buffer.
    // Strangers need as many addresses as there are places to keep a satellite out.
    static constexpr std::size_t maximumWaiting = 256;
    // How long the on-link prefixes read last are taken as the host's.
    static constexpr std::chrono::seconds onLinkPrefixesKept{1};

    // `clock`: milliseconds for arrival times. `makeAdvertiser` makes the DNS-SD
    // advertiser used when start() is given a service name (the application passes
    // LiveServiceAdvertiser's; none: such a start fails). `attemptDuration` is each
    // connection's deadline from its accept (tests shorten it). `readOnLinkPrefixes` tells
    // which IPv6 addresses are the host's neighbours, each a source of its own.
    static std::shared_ptr<HostLinkListener> make(PeerID localPeerID,
                                                  HandshakeAttemptConfigurationProvider attemptConfigurationProvider,
                                                  Clock clock, LinkCapabilities localCapabilities,
                                                  AdvertiserFactory makeAdvertiser,
                                                  std::chrono::nanoseconds attemptDuration = attemptTimeout,
                                                  OnLinkPrefixReading readOnLinkPrefixes = {});
    // With one fixed configuration for every connection.
    static std::shared_ptr<HostLinkListener> make(PeerID localPeerID, std::vector<CredentialOffer> offers,
                                                  std::optional<PeerID> expectedPeerID,
                                                  std::shared_ptr<HandshakeCredentialProvider> provider,
                                                  std::shared_ptr<PeerCommitStore> commitStore, Clock clock,
                                                  LinkCapabilities localCapabilities, AdvertiserFactory makeAdvertiser,
                                                  std::vector<HelloProofKey> helloKeys = {});
    ~HostLinkListener() override;

    HostLinkListener(const HostLinkListener&) = delete;
    HostLinkListener& operator=(const HostLinkListener&) = delete;

    void setOnReport(std::function<void(const GazeReport&, double arrivalAtMs)> handler) override;
    void setOnLinkStateChange(LinkStateChangeHandler handler) override;
    void setOnSessionContext(SessionContextHandler handler) override;
    void setOnControlMessage(ControlMessageHandler handler) override;
    void setOnReliableInputControl(ReliableInputControlHandler handler) override;
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) override;
    void setOnMotionLaneStatus(MotionLaneStatusHandler handler) override;
    void setOnMotionSnapshot(MotionSnapshotHandler handler) override;
    // Given to each session's motion lane made after it.
    void setMotionLaneThreadHook(std::function<void()> hook) override;
    void setOnPeerVersionMismatch(PeerVersionMismatchHandler handler) override;
    // Where the diagnostic lines go (the program's standard error unless a test says).
    void setLog(std::shared_ptr<RateLimitedLog> log);
    // A taken port fails at once (listening); a second start fails the same way and
    // leaves the running listener alone.
    std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t> port,
                                                           std::optional<std::string> serviceName) override;
    void sendPing(std::uint64_t id) override;
    void sendControl(const ControlMessage& message, std::function<void(bool)> completion) override;
    void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) override;
    void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                 std::function<void(bool)> completion) override;
    void sendMotionSnapshot(const MotionSnapshot& snapshot, std::function<void(bool)> completion) override;
    void stop(std::function<void()> completion) override;

private:
    // What the listener holds for one connection attempt (its bookkeeping is in `book_`):
    // the connection, then the satellite's hello, then the session driver of its handshake.
    struct Attempt {
        std::shared_ptr<FrameConnection> connection;
        std::shared_ptr<HandshakeAttemptTicket> ticket;
        std::chrono::steady_clock::time_point deadline;
        std::optional<asio::ip::tcp::endpoint> remote;
        Bytes hello;  // as sent, which the proof covers
        std::optional<HelloV2> decodedHello;
        Bytes challengeNonce;  // empty until the hello was challenged
        Bytes proof;           // empty for none
        std::shared_ptr<V2Handshaker> driver;
        // Its configuration is being looked up: the ticket stays current until the answer,
        // even when the attempt ends meanwhile, so the answer still tells the hello keys.
        bool lookingUp = false;
        // Its handshake may take a bootstrap offer, and so store a new pair key.
        bool pairs = false;
    };
    // The hello keys of the latest configuration, and whether it took a bootstrap offer.
    struct KnownHelloKeys {
        std::vector<HelloProofKey> keys;
        bool takesBootstrap = false;
    };

    HostLinkListener(PeerID localPeerID, HandshakeAttemptConfigurationProvider provider, Clock clock,
                     LinkCapabilities localCapabilities, AdvertiserFactory makeAdvertiser,
                     std::chrono::nanoseconds attemptDuration, OnLinkPrefixReading readOnLinkPrefixes);

    template <typename Handler>
    void replaceHandler(Handler HostLinkListener::*field, Handler handler);

    // Whether a new connection from `peer` takes a waiting place (ending the one that gives
    // way); the acceptor closes a refused one at once.
    bool admit(const std::optional<asio::ip::tcp::endpoint>& peer);
    void accept(asio::ip::tcp::socket socket);
    // The source a peer's address counts as (`HostLinkAttempts::sourceOf`).
    std::string sourceOf(const asio::ip::tcp::endpoint& remote);
    // Keeps the one deadline timer of the attempts set for the earliest deadline.
    void armDeadlineTimer();
    void deadlinePassed();
    void helloReceived(std::uint64_t generation, Bytes frame);
    void proofReceived(std::uint64_t generation, Bytes frame);
    static bool proves(const Attempt& attempt, const std::vector<HelloProofKey>& keys, bool takesBootstrap);
    // Answers a hello of another protocol version with this side's hello (so the satellite
    // learns why) and ends the attempt once it is written.
    // Refuses the attempts waiting for a lookup whose proof fails the keys now known.
    void refuseUnprovenAwaitingConfiguration();
    void refuseOtherVersion(std::uint64_t generation, std::optional<PeerID> claimedPeerID);
    void lookUpNextConfiguration();
    void configurationResolved(std::uint64_t generation, const std::shared_ptr<HandshakeAttemptTicket>& ticket,
                               std::uint64_t lookupEpoch, std::optional<HandshakeAttemptConfiguration> configuration);
    void startResolvedCandidate(std::uint64_t generation, const HandshakeAttemptConfiguration& configuration);
    // Forgets and ends an attempt quietly, logging `refusal` when given.
    void dropAttempt(std::uint64_t generation, std::optional<std::string_view> refusal);
    // Ends what the listener holds of an attempt already forgotten by `book_`.
    void endAttempt(std::uint64_t generation, std::optional<std::string_view> refusal = std::nullopt,
                    bool stopping = false);
    void endAllAttempts();
    // A handshake that took a bootstrap offer may have stored a new pair key (or kept one the
    // satellite now proves alone): the keys known so far no longer say which hellos to let on.
    void forgetHelloKeysAfter(const Attempt& attempt);
    bool isCandidate(const std::shared_ptr<V2Handshaker>& driver) const;
    void installHooks(const std::shared_ptr<V2Handshaker>& driver);
    void reportPathClosed(const std::shared_ptr<V2Handshaker>& driver);

    const std::shared_ptr<SerialQueue> queue_;
    const Clock clock_;
    const PeerID localPeerID_;
    const HandshakeAttemptConfigurationProvider attemptConfigurationProvider_;
    const LinkCapabilities localCapabilities_;
    const AdvertiserFactory makeAdvertiser_;
    const std::chrono::nanoseconds attemptDuration_;
    const OnLinkPrefixReading readOnLinkPrefixes_;

    std::function<void(const GazeReport&, double)> onReport_;
    LinkStateChangeHandler onLinkStateChange_;
    SessionContextHandler onSessionContext_;
    ControlMessageHandler onControlMessage_;
    ReliableInputControlHandler onReliableInputControl_;
    ReliableInputPathClosedHandler onReliableInputPathClosed_;
    MotionLaneStatusHandler onMotionLaneStatus_;
    MotionSnapshotHandler onMotionSnapshot_;
    std::function<void()> motionLaneThreadHook_;
    PeerVersionMismatchHandler onPeerVersionMismatch_;
    std::shared_ptr<RateLimitedLog> log_ = RateLimitedLog::sharedStandardError();

    bool started_ = false;
    std::shared_ptr<LinkTcpAcceptor> listener_;
    std::shared_ptr<ServiceAdvertising> advertiser_;
    std::shared_ptr<V2Handshaker> peer_;
    HostLinkAttempts book_;
    std::map<std::uint64_t, Attempt> attempts_;
    // The connection `admit` kept, until `accept` takes its socket.
    struct Admitted {
        std::uint64_t generation;
        std::chrono::steady_clock::time_point deadline;
        std::optional<asio::ip::tcp::endpoint> peer;
    };
    std::optional<Admitted> admitted_;
    std::shared_ptr<SerialQueue::Timer> deadlineTimer_;
    std::optional<std::chrono::steady_clock::time_point> deadlineTimerDue_;
    std::vector<Ipv6Prefix> onLinkPrefixes_;
    std::optional<std::chrono::steady_clock::time_point> onLinkPrefixesReadAt_;
    std::shared_ptr<SerialQueue> lookupQueue_;  // made at the first hello
    std::optional<KnownHelloKeys> knownHelloKeys_;
    std::uint64_t helloKeysEpoch_ = 0;
    std::shared_ptr<LinkEndpointSubmissions> submissions_;
};

}  // namespace veltrin
