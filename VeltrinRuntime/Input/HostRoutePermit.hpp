#pragma once

#include <cstdint>
#include <expected>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "VeltrinRuntime/Input/MotionRouteProof.hpp"

namespace veltrin {

// What the router does with captured input under a permit: route it to the satellite,
// hold it while a new lease generation is put in place, or drop it while input returns.
enum class HostRouteAuthorityState : std::uint8_t { routeSatellite = 1, holdDuringRenewal = 2, quarantineReturn = 3 };

// The router's licence to route or hold input: the fence routed events are tagged with,
// the instant the licence ends, what to do with input, the motion lane's proof and the
// router resource generation it installs.
class HostRoutePermit {
public:
    // Checked in this order: zeroResourceGeneration; sessionMismatch when the fence's
    // session is not the proof's; deadlineExceedsMotionProof when the permit outlives
    // the proof (a quarantine permit may).
    static std::expected<HostRoutePermit, HostRoutePermitError> make(LeaseFenceIdentity fence,
                                                                     ContinuousInstant expiresAtContinuous,
                                                                     HostRouteAuthorityState authorityState,
                                                                     MotionRouteProof motionProof,
                                                                     std::uint64_t resourceGeneration);

    const LeaseFenceIdentity& fence() const { return fence_; }
    ContinuousInstant expiresAtContinuous() const { return expiresAtContinuous_; }
    HostRouteAuthorityState authorityState() const { return authorityState_; }
    const MotionRouteProof& motionProof() const { return motionProof_; }
    std::uint64_t resourceGeneration() const { return resourceGeneration_; }

    // `at` is before both the permit's and the motion proof's expiry.
    bool isValid(ContinuousInstant at) const;

    bool operator==(const HostRoutePermit&) const = default;

private:
    HostRoutePermit(LeaseFenceIdentity fence, ContinuousInstant expiresAtContinuous,
                    HostRouteAuthorityState authorityState, MotionRouteProof motionProof,
                    std::uint64_t resourceGeneration)
        : fence_(fence), expiresAtContinuous_(expiresAtContinuous), authorityState_(authorityState),
          motionProof_(motionProof), resourceGeneration_(resourceGeneration) {}

    LeaseFenceIdentity fence_;
    ContinuousInstant expiresAtContinuous_;
    HostRouteAuthorityState authorityState_;
    MotionRouteProof motionProof_;
    std::uint64_t resourceGeneration_;
};

}  // namespace veltrin
