#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/InputReadiness.hpp"
#include "PeerLink/MotionLaneStatus.hpp"
#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"

namespace veltrin {

// The latest network evidence of the current input session: the motion lane's status (both
// roles) and, on the host, the satellite's latest readiness report, each with the instant it
// arrived. Observations of another session are dropped and observations only move forward
// (motion by receive instant; readiness by sequence and receive instant), so a stale, repeated
// or reordered report never moves the store back. Gates are derived outside the lock. Any
// thread may call any operation.
class InputControlPreparationEvidenceStore {
public:
    static constexpr std::uint64_t maximumMotionAgeMilliseconds = 350;
    static constexpr std::uint64_t maximumReadinessAgeMilliseconds = 750;

    struct Snapshot {
        std::optional<SessionID> sessionID;
        InputCapabilityStatus helper;
        InputCapabilityStatus selfTest;
        InputCapabilityStatus motionLane;

        // A session is current and all three gates are granted.
        bool isComplete() const {
            return sessionID.has_value() && helper.isGranted() && selfTest.isGranted() && motionLane.isGranted();
        }
        bool operator==(const Snapshot&) const = default;
    };

    void beginSession(const SessionID& sessionID);
    void endSession(const std::optional<SessionID>& sessionID);
    void observeMotionLane(const MotionLaneStatus& status, ContinuousInstant receivedAt);
    void observeReadiness(const InputReadiness& readiness, ContinuousInstant receivedAt);
    Snapshot snapshot(ContinuousInstant now) const;

private:
    struct MotionObservation {
        MotionLaneStatus status;
        ContinuousInstant receivedAt;
    };
    struct ReadinessObservation {
        InputReadiness readiness;
        ContinuousInstant receivedAt;
    };

    mutable std::mutex lock_;
    std::optional<SessionID> sessionID_;
    std::optional<MotionObservation> motion_;
    std::optional<ReadinessObservation> readiness_;
};

// Whether evidence received at `receivedAt` is younger than `limitNanoseconds` at `now`.
bool evidenceIsUsable(ContinuousInstant receivedAt, ContinuousInstant now, std::uint64_t limitNanoseconds);
// Whether `status` is an active lane of `sessionID` with a ready proof of the same session,
// received under 350 ms before `now`.
bool motionLaneIsFresh(const MotionLaneStatus& status, ContinuousInstant receivedAt, const SessionID& sessionID,
                       ContinuousInstant now);

}  // namespace veltrin
