#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/InputReadiness.hpp"
#include "PeerLink/MotionLaneStatus.hpp"
#include "VeltrinRuntime/Permissions/SatellitePreparationEvidenceProviding.hpp"

namespace veltrin {

// The satellite's readiness reports while its input session is pending: at most one every
// 250 ms, each with the session's next sequence, its flags from the cached helper evidence and
// the motion lane's freshness. Unhealthy evidence is checked afresh (a full satellite check)
// after a refresh delay: 1000 ms after a refresh, 250 ms after a loss of health, which is
// reported at once from the cache. A cached unhealthy report leaves the delay as it was, so
// unhealthy evidence is refreshed about every 1.25 s. The mutex is never held across a wait;
// one publication is in flight at a time, and a session change while it is makes it give
// none. Any thread may call any operation.
class PreparationReadinessPublisher {
public:
    using Clock = std::function<ContinuousInstant()>;

    static constexpr std::uint64_t publicationIntervalMilliseconds = 250;
    static constexpr std::uint64_t negativeRefreshBackoffMilliseconds = 1000;
    static constexpr std::uint64_t maximumMotionAgeMilliseconds = 350;

    // An empty clock reads the continuous clock.
    explicit PreparationReadinessPublisher(std::shared_ptr<SatellitePreparationEvidenceProviding> evidence,
                                           Clock clock = {});

    void beginSession(const SessionID& sessionID, ContinuousInstant receivedAt);
    void endSession(const std::optional<SessionID>& sessionID);
    std::optional<ReadinessSequence> endSessionReturningSequence(const SessionID& sessionID);
    void observeMotionLane(const MotionLaneStatus& status, ContinuousInstant receivedAt);
    asio::awaitable<std::optional<InputReadiness>> publicationIfDue(bool isUnlocked);

    void setGenerationForTesting(std::uint64_t generation);
    void setSequenceForTesting(ReadinessSequence sequence);

private:
    struct MotionObservation {
        MotionLaneStatus status;
        ContinuousInstant receivedAt;
    };
    struct Reservation {
        std::uint64_t generation;
        SessionID sessionID;
        bool previouslyHealthy;
        std::optional<ContinuousInstant> refreshNotBefore;
    };
    enum class Source : std::uint8_t { cache, negativeEdge, refresh };

    std::optional<Reservation> reserveIfDue(ContinuousInstant now);
    bool stillReservedLocked(const Reservation& reservation) const;
    void releaseIfReserved(const Reservation& reservation);
    std::optional<InputReadiness> finishPublication(const Reservation& reservation,
                                                    const SatelliteInputPermissionState& evidence,
                                                    ContinuousInstant observedAt, bool isUnlocked, Source source);
    void clearSessionLocked();
    void advanceGenerationLocked();
    bool motionIsFreshLocked(const SessionID& sessionID, ContinuousInstant at) const;

    mutable std::mutex lock_;
    const std::shared_ptr<SatellitePreparationEvidenceProviding> evidence_;
    const Clock clock_;
    std::uint64_t generation_ = 0;
    std::optional<SessionID> sessionID_;
    std::optional<ReadinessSequence> sequence_;
    std::optional<ContinuousInstant> nextPublicationAt_;
    std::optional<ContinuousInstant> refreshNotBefore_;
    bool lastLocalEvidenceHealthy_ = false;
    std::optional<MotionObservation> motion_;
    bool publicationInFlight_ = false;
};

// Registration and post-event access granted and a granted self-test under 300000 ms old.
bool preparationEvidenceIsHealthy(const SatelliteInputPermissionState& state);

}  // namespace veltrin
