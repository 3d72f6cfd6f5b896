#pragma once

#include <cstdint>
#include <expected>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/SessionID.hpp"
#include "VeltrinRuntime/Input/HostRoutePermitError.hpp"

namespace veltrin {

// Evidence that the motion lane to the satellite is usable: the lane's offer, credit and
// probe sequences of a session, valid until `expiresAtContinuous`.
class MotionRouteProof {
public:
    // zeroSequence when any of the three sequences is 0, else zeroResourceGeneration.
    static std::expected<MotionRouteProof, HostRoutePermitError> make(SessionID sessionID, std::uint64_t offerSequence,
                                                                      std::uint64_t creditSequence,
                                                                      std::uint64_t probeSequence,
                                                                      ContinuousInstant expiresAtContinuous,
                                                                      std::uint64_t resourceGeneration);

    const SessionID& sessionID() const { return sessionID_; }
    std::uint64_t offerSequence() const { return offerSequence_; }
    std::uint64_t creditSequence() const { return creditSequence_; }
    std::uint64_t probeSequence() const { return probeSequence_; }
    ContinuousInstant expiresAtContinuous() const { return expiresAtContinuous_; }
    std::uint64_t resourceGeneration() const { return resourceGeneration_; }

    bool operator==(const MotionRouteProof&) const = default;

private:
    MotionRouteProof(SessionID sessionID, std::uint64_t offerSequence, std::uint64_t creditSequence,
                     std::uint64_t probeSequence, ContinuousInstant expiresAtContinuous, std::uint64_t resourceGeneration)
        : sessionID_(sessionID), offerSequence_(offerSequence), creditSequence_(creditSequence),
          probeSequence_(probeSequence), expiresAtContinuous_(expiresAtContinuous),
          resourceGeneration_(resourceGeneration) {}

    SessionID sessionID_;
    std::uint64_t offerSequence_;
    std::uint64_t creditSequence_;
    std::uint64_t probeSequence_;
    ContinuousInstant expiresAtContinuous_;
    std::uint64_t resourceGeneration_;
};

}  // namespace veltrin
