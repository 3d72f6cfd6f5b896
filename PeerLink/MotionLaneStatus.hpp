#pragma once

#include <functional>
#include <optional>

#include "LeaseModel/SessionID.hpp"
#include "PeerLink/MotionLaneMessages.hpp"

namespace veltrin {

// The credit and probe with which both ends of one lane offer confirmed the
// lane over the reliable path. Equal proofs mean the same confirmation.
struct MotionLaneProof {
    SessionID sessionID;
    MotionLaneSequence offerSequence;
    MotionLaneSequence creditSequence;
    MotionLaneSequence probeSequence;

    bool operator==(const MotionLaneProof&) const = default;
};

// The motion lane as the runtime sees it; published only when it changes.
struct MotionLaneStatus {
    SessionID sessionID;
    bool active = false;
    std::optional<MotionLaneProof> proof;

    bool operator==(const MotionLaneStatus&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::MotionLaneProof> {
    std::size_t operator()(const veltrin::MotionLaneProof& p) const noexcept;
};

template <>
struct std::hash<veltrin::MotionLaneStatus> {
    std::size_t operator()(const veltrin::MotionLaneStatus& s) const noexcept;
};
