#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/Permissions/PreparationReadinessPublisher.hpp"

#include <limits>
#include <utility>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"

namespace veltrin {

bool preparationEvidenceIsHealthy(const SatelliteInputPermissionState& state) {
    return state.helperRegistration.isGranted() && state.helperPostEvent.isGranted() && state.hasFreshSelfTest();
}

PreparationReadinessPublisher::PreparationReadinessPublisher(
    std::shared_ptr<SatellitePreparationEvidenceProviding> evidence, Clock clock)
    : evidence_(std::move(evidence)),
      clock_(clock ? std::move(clock) : Clock([] { return MachContinuousTimeSource().now(); })) {}

void PreparationReadinessPublisher::advanceGenerationLocked() {
    generation_ = generation_ == std::numeric_limits<std::uint64_t>::max() ? 1 : generation_ + 1;
}

void PreparationReadinessPublisher::clearSessionLocked() {
    advanceGenerationLocked();
    sessionID_.reset();
    sequence_.reset();
    nextPublicationAt_.reset();
    refreshNotBefore_.reset();
    motion_.reset();
    lastLocalEvidenceHealthy_ = false;
    publicationInFlight_ = false;
}

void PreparationReadinessPublisher::beginSession(const SessionID& sessionID, ContinuousInstant receivedAt) {
    std::lock_guard guard(lock_);
    if (sessionID_ == sessionID) return;
    advanceGenerationLocked();
    sessionID_ = sessionID;
    sequence_.reset();
    refreshNotBefore_.reset();
    motion_.reset();
    nextPublicationAt_ = receivedAt;
    lastLocalEvidenceHealthy_ = false;
    publicationInFlight_ = false;
}

void PreparationReadinessPublisher::endSession(const std::optional<SessionID>& sessionID) {
    std::lock_guard guard(lock_);
    if (sessionID && sessionID_ != sessionID) return;
    clearSessionLocked();
}

std::optional<ReadinessSequence> PreparationReadinessPublisher::endSessionReturningSequence(
    const SessionID& sessionID) {
    std::lock_guard guard(lock_);
    if (sessionID_ != sessionID) return std::nullopt;
    const std::optional<ReadinessSequence> last = sequence_;
    clearSessionLocked();
    return last;
}

void PreparationReadinessPublisher::observeMotionLane(const MotionLaneStatus& status, ContinuousInstant receivedAt) {
    std::lock_guard guard(lock_);
    if (!sessionID_ || status.sessionID != *sessionID_) return;
    if (motion_ && receivedAt < motion_->receivedAt) return;
    motion_ = MotionObservation{status, receivedAt};
}

std::optional<PreparationReadinessPublisher::Reservation> PreparationReadinessPublisher::reserveIfDue(
    ContinuousInstant now) {
    std::lock_guard guard(lock_);
    if (!sessionID_ || publicationInFlight_ || !nextPublicationAt_ || now < *nextPublicationAt_) return std::nullopt;
    publicationInFlight_ = true;
    nextPublicationAt_ = now.advanced(publicationIntervalMilliseconds);
    return Reservation{generation_, *sessionID_, lastLocalEvidenceHealthy_, refreshNotBefore_};
}

bool PreparationReadinessPublisher::stillReservedLocked(const Reservation& reservation) const {
    return generation_ == reservation.generation && sessionID_ == reservation.sessionID && publicationInFlight_;
}

void PreparationReadinessPublisher::releaseIfReserved(const Reservation& reservation) {
    std::lock_guard guard(lock_);
    if (stillReservedLocked(reservation)) publicationInFlight_ = false;
}

asio::awaitable<std::optional<InputReadiness>> PreparationReadinessPublisher::publicationIfDue(bool isUnlocked) {
    const std::optional<Reservation> reservation = reserveIfDue(clock_());
    if (!reservation) co_return std::nullopt;

    // An evidence provider that throws publishes nothing and leaves the session able to publish.
    std::optional<SatelliteInputPermissionState> cached;
    try {
        cached = co_await evidence_->cachedPreparationEvidence();
    } catch (...) {
    }
    if (!cached) {
        releaseIfReserved(*reservation);
        co_return std::nullopt;
    }
    ContinuousInstant now = clock_();
    {
        std::lock_guard guard(lock_);
        if (!stillReservedLocked(*reservation)) co_return std::nullopt;
    }

    if (preparationEvidenceIsHealthy(*cached)) {
        co_return finishPublication(*reservation, *cached, now, isUnlocked, Source::cache);
    }
    if (reservation->previouslyHealthy) {
        co_return finishPublication(*reservation, *cached, now, isUnlocked, Source::negativeEdge);
    }
    if (reservation->refreshNotBefore && now < *reservation->refreshNotBefore) {
        co_return finishPublication(*reservation, *cached, now, isUnlocked, Source::cache);
    }

    std::optional<SatelliteInputPermissionState> refreshed;
    try {
        refreshed = co_await evidence_->refreshPreparationEvidence();
    } catch (...) {
    }
    if (!refreshed) {
        releaseIfReserved(*reservation);
        co_return std::nullopt;
    }
    now = clock_();
    {
        std::lock_guard guard(lock_);
        if (!stillReservedLocked(*reservation)) co_return std::nullopt;
    }
    co_return finishPublication(*reservation, *refreshed, now, isUnlocked, Source::refresh);
}

bool PreparationReadinessPublisher::motionIsFreshLocked(const SessionID& sessionID, ContinuousInstant at) const {
    return motion_ && motionLaneIsFresh(motion_->status, motion_->receivedAt, sessionID, at);
}

std::optional<InputReadiness> PreparationReadinessPublisher::finishPublication(
    const Reservation& reservation, const SatelliteInputPermissionState& evidence, ContinuousInstant observedAt,
    bool isUnlocked, Source source) {
    std::lock_guard guard(lock_);
    if (!stillReservedLocked(reservation)) return std::nullopt;
    publicationInFlight_ = false;

    const bool healthy = preparationEvidenceIsHealthy(evidence);
    lastLocalEvidenceHealthy_ = healthy;
    if (healthy) {
        refreshNotBefore_.reset();
    } else if (source == Source::refresh) {
        refreshNotBefore_ = observedAt.advanced(negativeRefreshBackoffMilliseconds);
    } else if (source == Source::negativeEdge) {
        refreshNotBefore_ = observedAt.advanced(publicationIntervalMilliseconds);
    }

    std::optional<ReadinessSequence> next;
    if (!sequence_) {
        next = ReadinessSequence::make(1).value();
    } else if (auto incremented = sequence_->incremented()) {
        next = *incremented;
    } else {
        // The session's sequences are used up: it ends and publishes nothing more.
        advanceGenerationLocked();
        sessionID_.reset();
        sequence_.reset();
        nextPublicationAt_.reset();
        motion_.reset();
        return std::nullopt;
    }
    sequence_ = next;

    InputReadinessFlags flags;
    if (evidence.helperRegistration.isGranted()) {
        flags = flags | InputReadinessFlags::helperReachable | InputReadinessFlags::helperSignatureValid;
    }
    if (evidence.helperPostEvent.isGranted()) flags = flags | InputReadinessFlags::accessibilityAllowed;
    if (evidence.hasFreshSelfTest()) flags = flags | InputReadinessFlags::selfTestFresh;
    if (isUnlocked) flags = flags | InputReadinessFlags::peerUnlocked;
    if (motionIsFreshLocked(reservation.sessionID, observedAt)) flags = flags | InputReadinessFlags::motionLaneReady;

    auto readiness = InputReadiness::make(
        reservation.sessionID, *next,
        evidence.selfTestAgeMilliseconds.value_or(std::numeric_limits<std::uint64_t>::max()), false, false, flags,
        std::nullopt);
    if (!readiness) return std::nullopt;
    return *readiness;
}

void PreparationReadinessPublisher::setGenerationForTesting(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    generation_ = generation;
}

void PreparationReadinessPublisher::setSequenceForTesting(ReadinessSequence sequence) {
    std::lock_guard guard(lock_);
    sequence_ = sequence;
}

}  // namespace veltrin
