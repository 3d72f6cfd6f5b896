#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "LeaseModel/InputModelError.hpp"

namespace veltrin {

// Refusals of the motion coalescer and of its receiving counterpart, in this order.
enum class MotionCoalescerError : std::uint8_t {
    epochNotActive,
    mismatchedEpoch,
    fenceRegression,
    inputStateVersionRegression,
    futureInputStateVersion,
    anchorClosed,
    anchorMustBeClosed,
    invalidPointerContribution,
    invalidScrollContribution,
    incompatibleContribution,
    contributionLimitReached,
    clockRegression,
    accumulatedTotalOverflow,
    sequenceOverflow,
    closureWatermarkRegression,
    conflictingTombstone,
};

std::string_view description(MotionCoalescerError error);

// A motion operation fails with its own refusal, or with the input model's when a
// total it builds is not a valid value.
using MotionCoalescerFailure = std::variant<MotionCoalescerError, InputModelError>;

// The failure of a refused motion operation.
inline std::unexpected<MotionCoalescerFailure> refuseMotion(MotionCoalescerError error) {
    return std::unexpected(MotionCoalescerFailure(error));
}

}  // namespace veltrin
