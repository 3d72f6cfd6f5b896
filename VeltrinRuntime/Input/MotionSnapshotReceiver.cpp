#include "VeltrinRuntime/Input/MotionSnapshotReceiver.hpp"

#include <algorithm>

#include "VeltrinRuntime/Input/MotionChunking.hpp"
#include "VeltrinRuntime/Input/ScrollSignature.hpp"
#include "VeltrinRuntime/Input/ScrollValues.hpp"

namespace veltrin {
namespace {

using Case = MotionReceiveResult::Case;

// The scroll deltas that take the applied scroll total `old` to `next`.
std::expected<std::vector<ScrollInput>, MotionCoalescerFailure> scrollDifference(const std::optional<ScrollInput>& next,
                                                                                 const std::optional<ScrollInput>& old) {
    if (!next && !old) return std::vector<ScrollInput>();
    if (!next) return refuseMotion(MotionCoalescerError::incompatibleContribution);
    const ScrollSignature signature = ScrollSignature::of(*next);
    ScrollValues applied;
    if (old) {
        if (ScrollSignature::of(*old) != signature) return refuseMotion(MotionCoalescerError::incompatibleContribution);
        applied = ScrollValues::of(*old);
    }
    const auto difference = ScrollValues::of(*next).subtracting(applied);
    if (!difference) return refuseMotion(MotionCoalescerError::accumulatedTotalOverflow);
    return chunkScroll(*difference, signature);
}

}  // namespace

template <>
std::optional<MotionApplicationSource> enumFromRaw<MotionApplicationSource>(std::uint8_t raw) {
    switch (raw) {
        case 1: return MotionApplicationSource::snapshot;
        case 2: return MotionApplicationSource::reliableClosure;
        default: return std::nullopt;
    }
}

MotionSnapshotReceiver::MotionSnapshotReceiver(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion) {
    beginEpoch(fence, inputStateVersion);
}

MotionSnapshotReceiver::AppliedTotals MotionSnapshotReceiver::zeroTotals() {
    return AppliedTotals{PointerInput{*PointerDelta::make(0, 0, PointerDeltaKind::accumulated), InputFlags{0}},
                         std::nullopt};
}

void MotionSnapshotReceiver::beginEpoch(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion) {
    *this = MotionSnapshotReceiver();
    fence_ = fence;
    inputStateVersion_ = inputStateVersion;
    totals_ = zeroTotals();
}

void MotionSnapshotReceiver::flushEpoch() { *this = MotionSnapshotReceiver(); }

std::expected<void, MotionSnapshotReceiver::Failure> MotionSnapshotReceiver::renewFence(
    const LeaseFenceIdentity& fence) {
    if (!fence_) return refuseMotion(MotionCoalescerError::epochNotActive);
    if (fence.sessionID != fence_->sessionID || fence.epoch != fence_->epoch) {
        return refuseMotion(MotionCoalescerError::mismatchedEpoch);
    }
    if (fence.generation < fence_->generation) return refuseMotion(MotionCoalescerError::fenceRegression);
    fence_ = fence;
    if (retainedFuture_ && retainedFuture_->fence() != fence) retainedFuture_.reset();
    return {};
}

std::expected<MotionReceiveResult, MotionSnapshotReceiver::Failure> MotionSnapshotReceiver::receive(
    const MotionSnapshot& snapshot) {
    if (!fence_ || !inputStateVersion_) return refuseMotion(MotionCoalescerError::epochNotActive);
    if (snapshot.fence() != *fence_) return MotionReceiveResult::of(Case::discardedWrongFence);
    const std::uint64_t sequence = snapshot.sequence().rawValue();
    if (snapshot.inputStateVersion() < *inputStateVersion_) return MotionReceiveResult::of(Case::discardedPastVersion);
    if (snapshot.inputStateVersion() > *inputStateVersion_) {
        if (sequence <= epochWatermark_.rawValue()) return MotionReceiveResult::of(Case::discardedReplay);
        if (!retainedFuture_) {
            retainedFuture_ = snapshot;
            return MotionReceiveResult::of(Case::retainedFutureVersion);
        }
        const MotionSnapshot& retained = *retainedFuture_;
        if (snapshot.inputStateVersion() > retained.inputStateVersion() ||
            (snapshot.inputStateVersion() == retained.inputStateVersion() && snapshot.sequence() <= retained.sequence())) {
            return MotionReceiveResult::of(Case::discardedFutureOverflow);
        }
        retainedFuture_ = snapshot;
        return MotionReceiveResult::of(Case::replacedRetainedFutureVersion);
    }
    if (tombstone_) return MotionReceiveResult::of(Case::discardedPastVersion);
    if (sequence > watermark_.rawValue() && sequence > epochWatermark_.rawValue()) {
        return applyTotals(snapshot.pointerTotal(), snapshot.scrollTotal(), MotionWatermark(snapshot.sequence()),
                           MotionApplicationSource::snapshot);
    }
    return MotionReceiveResult::of(Case::discardedReplay);
}

std::expected<MotionReceiveResult, MotionSnapshotReceiver::Failure> MotionSnapshotReceiver::apply(
    const MotionAnchorClosure& closure) {
    if (!inputStateVersion_) return refuseMotion(MotionCoalescerError::epochNotActive);
    if (closure.inputStateVersion() < *inputStateVersion_) return MotionReceiveResult::of(Case::discardedPastVersion);
    if (closure.inputStateVersion() > *inputStateVersion_) return refuseMotion(MotionCoalescerError::futureInputStateVersion);
    if (tombstone_) {
        if (*tombstone_ == closure) return MotionReceiveResult::of(Case::idempotentTombstone);
        return refuseMotion(MotionCoalescerError::conflictingTombstone);
    }
    if (closure.watermark() < watermark_ || closure.watermark() < epochWatermark_) {
        return refuseMotion(MotionCoalescerError::closureWatermarkRegression);
    }
    auto result = applyTotals(closure.finalPointerTotal(), closure.finalScrollTotal(), closure.watermark(),
                              MotionApplicationSource::reliableClosure);
    if (!result) return result;
    tombstone_ = closure;
    if (retainedFuture_ && retainedFuture_->inputStateVersion() == *inputStateVersion_) retainedFuture_.reset();
    return result;
}

std::expected<std::optional<MotionReceiveResult>, MotionSnapshotReceiver::Failure>
MotionSnapshotReceiver::advanceReliableState(InputStateVersion version) {
    if (!inputStateVersion_) return refuseMotion(MotionCoalescerError::epochNotActive);
    if (version <= *inputStateVersion_) return refuseMotion(MotionCoalescerError::inputStateVersionRegression);
    // Worked on a copy: when the retained snapshot is refused, nothing has advanced.
    MotionSnapshotReceiver next = *this;
    next.epochWatermark_ = std::max(epochWatermark_, watermark_);
    next.inputStateVersion_ = version;
    next.watermark_ = MotionWatermark::virgin;
    next.totals_ = zeroTotals();
    next.tombstone_.reset();
    std::optional<MotionReceiveResult> answer;
    if (next.retainedFuture_ && next.retainedFuture_->inputStateVersion() < version) {
        next.retainedFuture_.reset();
        answer = MotionReceiveResult::of(Case::discardedPastVersion);
    } else if (next.retainedFuture_ && next.retainedFuture_->inputStateVersion() == version) {
        const MotionSnapshot retained = *next.retainedFuture_;
        next.retainedFuture_.reset();
        auto received = next.receive(retained);
        if (!received) return std::unexpected(received.error());
        answer = *received;
    }
    *this = std::move(next);
    return answer;
}

std::expected<MotionReceiveResult, MotionSnapshotReceiver::Failure> MotionSnapshotReceiver::applyTotals(
    const PointerInput& pointer, const std::optional<ScrollInput>& scroll, MotionWatermark acceptedWatermark,
    MotionApplicationSource source) {
    if (pointer.delta.kind() != PointerDeltaKind::accumulated ||
        (scroll && (scroll->deltaKind() != ScrollDeltaKind::accumulated || !scroll->isValidCoalescibleDelta()))) {
        return refuseMotion(MotionCoalescerError::incompatibleContribution);
    }
    if (!totals_ || !inputStateVersion_) return refuseMotion(MotionCoalescerError::epochNotActive);
    const AppliedTotals& applied = *totals_;
    const bool nothingApplied =
        watermark_.isVirgin() && applied.pointer.delta.dx() == 0 && applied.pointer.delta.dy() == 0;
    if (!nothingApplied && pointer.flags != applied.pointer.flags) {
        return refuseMotion(MotionCoalescerError::incompatibleContribution);
    }
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    if (__builtin_sub_overflow(pointer.delta.dx(), applied.pointer.delta.dx(), &dx) ||
        __builtin_sub_overflow(pointer.delta.dy(), applied.pointer.delta.dy(), &dy)) {
        return refuseMotion(MotionCoalescerError::accumulatedTotalOverflow);
    }
    auto scrollDeltas = scrollDifference(scroll, applied.scroll);
    if (!scrollDeltas) return std::unexpected(scrollDeltas.error());
    MotionSnapshotApplication application{*inputStateVersion_, acceptedWatermark, chunkPointer(dx, dy, pointer.flags),
                                          std::move(*scrollDeltas), source};
    totals_ = AppliedTotals{pointer, scroll};
    watermark_ = acceptedWatermark;
    epochWatermark_ = std::max(epochWatermark_, acceptedWatermark);
    return MotionReceiveResult::applied(std::move(application));
}

}  // namespace veltrin
