#include "VeltrinRuntime/Input/MotionCoalescerError.hpp"

namespace veltrin {

std::string_view description(MotionCoalescerError error) {
    switch (error) {
        case MotionCoalescerError::epochNotActive: return "epochNotActive";
        case MotionCoalescerError::mismatchedEpoch: return "mismatchedEpoch";
        case MotionCoalescerError::fenceRegression: return "fenceRegression";
        case MotionCoalescerError::inputStateVersionRegression: return "inputStateVersionRegression";
        case MotionCoalescerError::futureInputStateVersion: return "futureInputStateVersion";
        case MotionCoalescerError::anchorClosed: return "anchorClosed";
        case MotionCoalescerError::anchorMustBeClosed: return "anchorMustBeClosed";
        case MotionCoalescerError::invalidPointerContribution: return "invalidPointerContribution";
        case MotionCoalescerError::invalidScrollContribution: return "invalidScrollContribution";
        case MotionCoalescerError::incompatibleContribution: return "incompatibleContribution";
        case MotionCoalescerError::contributionLimitReached: return "contributionLimitReached";
        case MotionCoalescerError::clockRegression: return "clockRegression";
        case MotionCoalescerError::accumulatedTotalOverflow: return "accumulatedTotalOverflow";
        case MotionCoalescerError::sequenceOverflow: return "sequenceOverflow";
        case MotionCoalescerError::closureWatermarkRegression: return "closureWatermarkRegression";
        case MotionCoalescerError::conflictingTombstone: return "conflictingTombstone";
    }
    return "unknown";
}

}  // namespace veltrin
