#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"

#include <limits>

namespace veltrin {

namespace {

constexpr std::uint64_t nanosecondsPerMillisecond = 1'000'000;

}  // namespace

bool evidenceIsUsable(ContinuousInstant receivedAt, ContinuousInstant now, std::uint64_t limitNanoseconds) {
    return now >= receivedAt && now.nanoseconds - receivedAt.nanoseconds < limitNanoseconds;
}

bool motionLaneIsFresh(const MotionLaneStatus& status, ContinuousInstant receivedAt, const SessionID& sessionID,
                       ContinuousInstant now) {
    return status.sessionID == sessionID && status.active && status.proof && status.proof->sessionID == sessionID &&
           evidenceIsUsable(receivedAt, now,
                            InputControlPreparationEvidenceStore::maximumMotionAgeMilliseconds * nanosecondsPerMillisecond);
}

void InputControlPreparationEvidenceStore::beginSession(const SessionID& sessionID) {
    std::lock_guard guard(lock_);
    if (sessionID_ == sessionID) return;
    sessionID_ = sessionID;
    motion_.reset();
    readiness_.reset();
}

void InputControlPreparationEvidenceStore::endSession(const std::optional<SessionID>& sessionID) {
    std::lock_guard guard(lock_);
    if (sessionID && sessionID_ != sessionID) return;
    sessionID_.reset();
    motion_.reset();
    readiness_.reset();
}

void InputControlPreparationEvidenceStore::observeMotionLane(const MotionLaneStatus& status,
                                                             ContinuousInstant receivedAt) {
    std::lock_guard guard(lock_);
    if (!sessionID_ || status.sessionID != *sessionID_) return;
    if (motion_ && receivedAt < motion_->receivedAt) return;
    motion_ = MotionObservation{status, receivedAt};
}

void InputControlPreparationEvidenceStore::observeReadiness(const InputReadiness& readiness,
                                                            ContinuousInstant receivedAt) {
    std::lock_guard guard(lock_);
    if (!sessionID_ || readiness.sessionID() != *sessionID_) return;
    if (readiness_ &&
        (readiness.sequence() <= readiness_->readiness.sequence() || receivedAt < readiness_->receivedAt)) {
        return;
    }
    readiness_.emplace(ReadinessObservation{readiness, receivedAt});
}

InputControlPreparationEvidenceStore::Snapshot InputControlPreparationEvidenceStore::snapshot(
    ContinuousInstant now) const {
    std::optional<SessionID> sessionID;
    std::optional<MotionObservation> motion;
    std::optional<ReadinessObservation> readiness;
    {
        std::lock_guard guard(lock_);
        sessionID = sessionID_;
        motion = motion_;
        readiness = readiness_;
    }

    if (!sessionID) {
        const auto none = InputCapabilityStatus::pending(InputPermissionIssue::peerConnectionUnavailable);
        return {std::nullopt, none, none, none};
    }
    Snapshot out{sessionID, InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable),
                 InputCapabilityStatus::error(InputPermissionIssue::selfTestFailed),
                 InputCapabilityStatus::pending(InputPermissionIssue::motionLaneUnavailable)};

    if (readiness && readiness->readiness.sessionID() == *sessionID &&
        evidenceIsUsable(readiness->receivedAt, now, maximumReadinessAgeMilliseconds * nanosecondsPerMillisecond)) {
        const InputReadinessFlags flags = readiness->readiness.flags();
        if (flags.contains(InputReadinessFlags::helperReachable | InputReadinessFlags::helperSignatureValid |
                           InputReadinessFlags::accessibilityAllowed)) {
            out.helper = InputCapabilityStatus::granted();
        }
        const std::uint64_t elapsed = (now.nanoseconds - readiness->receivedAt.nanoseconds) / nanosecondsPerMillisecond;
        const std::uint64_t reported = readiness->readiness.selfTestAgeMilliseconds();
        const bool overflows = reported > std::numeric_limits<std::uint64_t>::max() - elapsed;
        if (flags.contains(InputReadinessFlags::selfTestFresh) && !overflows &&
            reported + elapsed < InputReadiness::maximumSelfTestAgeMilliseconds) {
            out.selfTest = InputCapabilityStatus::granted();
        }
    }
    if (motion && motionLaneIsFresh(motion->status, motion->receivedAt, *sessionID, now)) {
        out.motionLane = InputCapabilityStatus::granted();
    }
    return out;
}

}  // namespace veltrin
