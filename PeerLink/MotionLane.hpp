#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "PeerLink/MotionDatagramCodec.hpp"
#include "PeerLink/MotionLaneDatagramBackend.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

enum class MotionLaneRole { host, satellite };

// The lease epoch and generation every motion datagram must carry.
struct MotionLaneAuthorityFence {
    std::uint64_t epoch = 0;
    std::uint64_t generation = 0;
    bool operator==(const MotionLaneAuthorityFence&) const = default;
};

// One completed credit–probe–acknowledgement cycle of an offer.
struct MotionLaneReadyProof {
    std::uint64_t offerSequence = 0;
    std::uint64_t creditSequence = 0;
    std::uint64_t probeSequence = 0;
    bool operator==(const MotionLaneReadyProof&) const = default;
};

struct MotionLaneSnapshot {
    std::optional<std::uint64_t> offerSequence;
    bool routeAuthenticated = false;
    std::optional<MotionLaneReadyProof> readyCandidate;
    bool activeHealth = false;
    std::optional<MotionLaneAuthorityFence> authorityFence;
    bool closed = false;
    bool operator==(const MotionLaneSnapshot&) const = default;
};

enum class MotionLaneCloseReason { requested, backendUnavailable, sequenceOverflow };
std::string_view description(MotionLaneCloseReason reason);

enum class MotionLaneError {
    zeroOfferSequence,
    staleOffer,
    missingRemoteRoute,
    invalidAuthorityFence,
    wrongRole,
    notStarted,
    closed,
    inactiveHealth,
    wrongAuthorityFence,
};
std::string_view description(MotionLaneError error);

// What beginOffer and sendMotion can fail with: a lane error, or sealing's own failure.
using MotionLaneFailure = std::variant<MotionLaneError, MotionDatagramFailure>;

struct MotionLaneRejection {
    struct StaleOffer {
        std::uint64_t received;
        std::uint64_t active;
        bool operator==(const StaleOffer&) const = default;
    };
    enum class Kind {
        invalidDatagram,
        unexpectedRoute,
        unexpectedKind,
        malformedPayload,
        staleCredit,
        staleProbe,
        inactiveHealth,
        wrongAuthorityFence,
    };
    std::variant<StaleOffer, Kind> value;
    bool operator==(const MotionLaneRejection&) const = default;
};

struct MotionLaneEvent {
    struct RouteAuthenticated {
        std::uint64_t offerSequence;
        bool operator==(const RouteAuthenticated&) const = default;
    };
    struct ReadyCandidate {
        MotionLaneReadyProof proof;
        bool operator==(const ReadyCandidate&) const = default;
    };
    struct ActiveHealthChanged {
        bool active;
        bool operator==(const ActiveHealthChanged&) const = default;
    };
    struct MotionData {
        Bytes payload;  // the lease wire bytes of one motion snapshot
        MotionLaneAuthorityFence fence;
        ContinuousInstant expiresAt;
        bool operator==(const MotionData&) const = default;
    };
    struct Rejected {
        MotionLaneRejection rejection;
        bool operator==(const Rejected&) const = default;
    };
    struct Closed {
        MotionLaneCloseReason reason;
        bool operator==(const Closed&) const = default;
    };

    std::variant<RouteAuthenticated, ReadyCandidate, ActiveHealthChanged, MotionData, Rejected, Closed> value;
    bool operator==(const MotionLaneEvent&) const = default;

    // The case name only: motion payloads never reach a log.
    std::string_view description() const;
};

// One end of a session's motion lane: proves the UDP path both ways with credits and
// probes, has the proof confirmed over the control link, and then carries cumulative
// motion snapshots bound to a fresh credit and the lease fence in force.
//
// All state lives on the lane's serial queue; public operations run inline there or
// hop on synchronously. The backend is called from the lane's queue and answers by
// hopping back asynchronously, so the lane may wait for the backend, never the reverse.
class MotionLane : public std::enable_shared_from_this<MotionLane> {
public:
    using EventHandler = std::function<void(const MotionLaneEvent&)>;
    using SendCompletion = std::function<void(bool)>;

    static constexpr std::uint64_t pollIntervalMs = 25;
    static constexpr std::size_t maximumRecords = 8;
    // Refused datagrams are reported at most this often per second, so a flood of
    // garbage cannot flood the link session with events.
    static constexpr std::uint32_t maximumRejectionsPerSecond = 32;
    // Received datagrams waiting for the lane's queue; more are dropped (and counted).
    static constexpr std::size_t maximumWaitingDatagrams = 64;

    static std::shared_ptr<MotionLane> make(MotionLaneRole role, std::shared_ptr<MotionDatagramCodec> codec,
                                            std::shared_ptr<MotionLaneDatagramBackend> backend,
                                            std::uint64_t initialCreditSequence, std::uint64_t initialProbeSequence,
                                            std::shared_ptr<const ContinuousTimeSource> clock, EventHandler onEvent,
                                            bool automaticPolling = true, std::function<void()> onLaneThread = {});
    ~MotionLane();

    MotionLane(const MotionLane&) = delete;
    MotionLane& operator=(const MotionLane&) = delete;

    std::expected<void, MotionLaneFailure> beginOffer(std::uint64_t offerSequence,
                                                      std::optional<MotionLaneRouteToken> remoteRoute);
    void setAuthorityFence(std::optional<MotionLaneAuthorityFence> fence);
    void invalidateReliableConfirmation();
    bool acceptReliableReady(const MotionLaneReadyProof& proof);
    bool acceptReliableHealth(const MotionLaneReadyProof& proof);
    std::expected<void, MotionLaneFailure> sendMotion(Bytes payload, MotionLaneAuthorityFence fence,
                                                      SendCompletion completion);
    MotionLaneSnapshot snapshot();
    void close(MotionLaneCloseReason reason);

    // Datagrams dropped because `maximumWaitingDatagrams` were already waiting. Any thread.
    std::uint64_t droppedDatagramCount() const;

    // What the 25 ms timer runs, at the lane time of the clock. A lane made without
    // automatic polling (tests with a manual clock) is polled only through this.
    void poll();

private:
    struct ReceiveBacklog {
        std::atomic<std::size_t> waiting{0};
        std::atomic<std::uint64_t> dropped{0};
    };
    struct CreditRecord {
        std::uint64_t sequence;
        std::uint64_t atMs;
    };
    struct ProbeRecord {
        std::uint64_t probeSequence;
        std::uint64_t creditSequence;
        std::uint64_t atMs;
    };

    MotionLane(MotionLaneRole role, std::shared_ptr<MotionDatagramCodec> codec,
               std::shared_ptr<MotionLaneDatagramBackend> backend, std::uint64_t initialCreditSequence,
               std::uint64_t initialProbeSequence, std::shared_ptr<const ContinuousTimeSource> clock,
               EventHandler onEvent, bool automaticPolling, std::function<void()> onLaneThread);

    template <typename F>
    auto onQueue(F&& f);

    std::uint64_t nowMs() const;
    bool activeHealth(std::uint64_t nowMs) const;
    void publishHealthChange(std::uint64_t nowMs);
    void emit(MotionLaneEvent event);
    void reject(MotionLaneRejection rejection, std::uint64_t nowMs);
    void closeLane(MotionLaneCloseReason reason);
    void pollAt(std::uint64_t nowMs);
    void prune(std::uint64_t nowMs);

    std::expected<void, MotionLaneFailure> sendRouteHello(std::uint64_t nowMs);
    std::expected<void, MotionLaneFailure> sendCredit(std::uint64_t nowMs);
    std::expected<void, MotionLaneFailure> sendProbe(std::uint64_t creditSequence, std::uint64_t nowMs);
    void sendControlDatagram(Bytes datagram, const MotionLaneRouteToken& route);
    void controlDatagramCompleted(std::uint64_t id, bool ok);

    void received(Bytes datagram, MotionLaneRouteToken from, ContinuousInstant at);
    void receivedRouteHello(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, std::uint64_t nowMs);
    void receivedCredit(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, std::uint64_t nowMs);
    void receivedProbe(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, std::uint64_t nowMs);
    void receivedProbeAck(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, std::uint64_t nowMs);
    void receivedMotion(const DecodedMotionDatagram& d, const MotionLaneRouteToken& from, ContinuousInstant at);

    const MotionLaneRole role_;
    const std::shared_ptr<MotionDatagramCodec> codec_;
    const std::shared_ptr<MotionLaneDatagramBackend> backend_;
    const std::shared_ptr<const ContinuousTimeSource> clock_;
    EventHandler onEvent_;
    const bool automaticPolling_;
    // Called on the lane's queue at each poll and datagram, and on the backend's thread at each
    // datagram: the owner may raise those threads there.
    const std::function<void()> onLaneThread_;
    SerialQueue queue_;
    const std::shared_ptr<ReceiveBacklog> receiveBacklog_ = std::make_shared<ReceiveBacklog>();

    std::shared_ptr<SerialQueue::Timer> timer_;
    bool backendStarted_ = false;
    bool isClosed_ = false;
    std::optional<std::uint64_t> activeOfferSequence_;
    std::optional<MotionLaneRouteToken> configuredRemoteRoute_;
    std::optional<MotionLaneRouteToken> authenticatedRoute_;
    std::optional<std::uint64_t> lastRouteHelloAtMs_;
    std::optional<std::uint64_t> nextCreditAtMs_;
    std::uint64_t nextCreditSequence_;
    std::uint64_t nextProbeSequence_;
    std::map<std::uint64_t, std::uint64_t> sentCredits_;
    std::map<std::uint64_t, ProbeRecord> pendingProbes_;
    std::map<std::uint64_t, ProbeRecord> recentProbes_;
    std::map<std::uint64_t, ProbeRecord> acknowledgedProbes_;
    std::optional<CreditRecord> latestCredit_;
    std::optional<ProbeRecord> latestProbe_;
    std::optional<ProbeRecord> latestAck_;
    std::optional<MotionLaneReadyProof> readyCandidate_;
    std::optional<MotionLaneReadyProof> reliableConfirmation_;
    std::optional<MotionLaneAuthorityFence> authorityFence_;
    bool lastPublishedHealth_ = false;
    std::optional<std::uint64_t> pendingControlSend_;
    std::map<std::uint64_t, SendCompletion> pendingMotionSends_;
    std::uint64_t nextSendIdentifier_ = 0;
    std::uint64_t rejectionWindowStartMs_ = 0;
    std::uint32_t rejectionsInWindow_ = 0;
};

}  // namespace veltrin
