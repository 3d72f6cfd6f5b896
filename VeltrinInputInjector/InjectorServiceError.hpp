#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace veltrin {

// Why the injection core refused an arm or an admission, or why a self-test post
// record could not be built. Cases keep their declaration order; description() is
// the case name, never the payload.
class InjectorServiceError {
public:
    // A reliable item's sequence is not the last admitted one plus 1.
    struct ReliableGap {
        std::uint64_t expected;
        std::uint64_t received;
        bool operator==(const ReliableGap&) const = default;
    };
    struct NotStarted { bool operator==(const NotStarted&) const = default; };
    struct StartupCleanupUncertain { bool operator==(const StartupCleanupUncertain&) const = default; };
    struct CleanupUncertain { bool operator==(const CleanupUncertain&) const = default; };
    struct SelfTestRequired { bool operator==(const SelfTestRequired&) const = default; };
    struct Busy { bool operator==(const Busy&) const = default; };
    struct Closed { bool operator==(const Closed&) const = default; };
    struct ExpiredDeadline { bool operator==(const ExpiredDeadline&) const = default; };
    struct DeadlineExceedsMaximumTTL { bool operator==(const DeadlineExceedsMaximumTTL&) const = default; };
    struct FenceMismatch { bool operator==(const FenceMismatch&) const = default; };
    struct ControllerSessionMismatch { bool operator==(const ControllerSessionMismatch&) const = default; };
    struct ClosedEpoch { bool operator==(const ClosedEpoch&) const = default; };
    struct GenerationNotIncreasing { bool operator==(const GenerationNotIncreasing&) const = default; };
    struct PendingPosts { bool operator==(const PendingPosts&) const = default; };
    struct ReliableSequenceOverflow { bool operator==(const ReliableSequenceOverflow&) const = default; };
    struct QueueOverflow { bool operator==(const QueueOverflow&) const = default; };
    struct InvalidEvent { bool operator==(const InvalidEvent&) const = default; };
    struct InvalidSelfTestPosition { bool operator==(const InvalidSelfTestPosition&) const = default; };
    struct ZeroNonce { bool operator==(const ZeroNonce&) const = default; };

    using Value = std::variant<ReliableGap, NotStarted, StartupCleanupUncertain, CleanupUncertain, SelfTestRequired,
                               Busy, Closed, ExpiredDeadline, DeadlineExceedsMaximumTTL, FenceMismatch,
                               ControllerSessionMismatch, ClosedEpoch, GenerationNotIncreasing, PendingPosts,
                               ReliableSequenceOverflow, QueueOverflow, InvalidEvent, InvalidSelfTestPosition,
                               ZeroNonce>;

    // The case, in declaration order (the index of `value`).
    enum class Case : std::uint8_t {
        reliableGap, notStarted, startupCleanupUncertain, cleanupUncertain, selfTestRequired, busy, closed,
        expiredDeadline, deadlineExceedsMaximumTTL, fenceMismatch, controllerSessionMismatch, closedEpoch,
        generationNotIncreasing, pendingPosts, reliableSequenceOverflow, queueOverflow, invalidEvent,
        invalidSelfTestPosition, zeroNonce,
    };

    Value value;

    static InjectorServiceError reliableGap(std::uint64_t expected, std::uint64_t received) {
        return {ReliableGap{expected, received}};
    }
    static InjectorServiceError notStarted() { return {NotStarted{}}; }
    static InjectorServiceError startupCleanupUncertain() { return {StartupCleanupUncertain{}}; }
    static InjectorServiceError cleanupUncertain() { return {CleanupUncertain{}}; }
    static InjectorServiceError selfTestRequired() { return {SelfTestRequired{}}; }
    static InjectorServiceError busy() { return {Busy{}}; }
    static InjectorServiceError closed() { return {Closed{}}; }
    static InjectorServiceError expiredDeadline() { return {ExpiredDeadline{}}; }
    static InjectorServiceError deadlineExceedsMaximumTTL() { return {DeadlineExceedsMaximumTTL{}}; }
    static InjectorServiceError fenceMismatch() { return {FenceMismatch{}}; }
    static InjectorServiceError controllerSessionMismatch() { return {ControllerSessionMismatch{}}; }
    static InjectorServiceError closedEpoch() { return {ClosedEpoch{}}; }
    static InjectorServiceError generationNotIncreasing() { return {GenerationNotIncreasing{}}; }
    static InjectorServiceError pendingPosts() { return {PendingPosts{}}; }
    static InjectorServiceError reliableSequenceOverflow() { return {ReliableSequenceOverflow{}}; }
    static InjectorServiceError queueOverflow() { return {QueueOverflow{}}; }
    static InjectorServiceError invalidEvent() { return {InvalidEvent{}}; }
    static InjectorServiceError invalidSelfTestPosition() { return {InvalidSelfTestPosition{}}; }
    static InjectorServiceError zeroNonce() { return {ZeroNonce{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InjectorServiceError&) const = default;
};

}  // namespace veltrin
