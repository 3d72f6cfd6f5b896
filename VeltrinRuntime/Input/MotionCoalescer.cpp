#include "VeltrinRuntime/Input/MotionCoalescer.hpp"

#include <limits>
#include <type_traits>

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {
namespace {

constexpr std::uint64_t ttlNanoseconds = MotionCoalescer::localTTLMilliseconds * 1'000'000;


InputFlags flagsOf(const MotionContribution& contribution) {
    return std::visit([](const auto& c) -> InputFlags {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, PointerInput>) {
            return c.flags;
        } else {
            return c.flags();
        }
    }, contribution);
}

}  // namespace

MotionCoalescer::MotionCoalescer(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion) {
    beginEpoch(fence, inputStateVersion);
}

void MotionCoalescer::beginEpoch(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion) {
    *this = MotionCoalescer();
    fence_ = fence;
    inputStateVersion_ = inputStateVersion;
}

void MotionCoalescer::flushEpoch() { *this = MotionCoalescer(); }

std::expected<void, MotionCoalescer::Failure> MotionCoalescer::renewFence(const LeaseFenceIdentity& fence) {
    if (!fence_) return refuseMotion(MotionCoalescerError::epochNotActive);
    if (fence.sessionID != fence_->sessionID || fence.epoch != fence_->epoch) {
        return refuseMotion(MotionCoalescerError::mismatchedEpoch);
    }
    if (fence.generation < fence_->generation) return refuseMotion(MotionCoalescerError::fenceRegression);
    fence_ = fence;
    return {};
}

std::expected<MotionContributionAdmission, MotionCoalescer::Failure> MotionCoalescer::enqueuePointer(
    const PointerInput& pointer, InputStateVersion inputStateVersion, ContinuousInstant receivedAt) {
    if (pointer.delta.kind() != PointerDeltaKind::individual) {
        return refuseMotion(MotionCoalescerError::invalidPointerContribution);
    }
    return enqueue(pointer, inputStateVersion, receivedAt);
}

std::expected<MotionContributionAdmission, MotionCoalescer::Failure> MotionCoalescer::enqueueScroll(
    const ScrollInput& scroll, InputStateVersion inputStateVersion, ContinuousInstant receivedAt) {
    if (scroll.deltaKind() != ScrollDeltaKind::individual || !scroll.isValidCoalescibleDelta() ||
        scroll.boundaryReason()) {
        return refuseMotion(MotionCoalescerError::invalidScrollContribution);
    }
    return enqueue(scroll, inputStateVersion, receivedAt);
}

std::expected<MotionContributionAdmission, MotionCoalescer::Failure> MotionCoalescer::enqueue(
    const MotionContribution& contribution, InputStateVersion inputStateVersion, ContinuousInstant receivedAt) {
    if (!fence_ || !inputStateVersion_) return refuseMotion(MotionCoalescerError::epochNotActive);
    if (inputStateVersion < *inputStateVersion_) return MotionContributionAdmission::droppedPastVersion;
    if (inputStateVersion > *inputStateVersion_) return refuseMotion(MotionCoalescerError::futureInputStateVersion);
    if (closedClosure_) return refuseMotion(MotionCoalescerError::anchorClosed);

    // A full list is folded rather than refused: while a snapshot is in flight nothing
    // else drains it, and a refusal here would end remote control.
    std::optional<Incorporation> fold;
    if (pending_.size() >= maximumPendingContributions) {
        VELTRIN_TRY(fold, incorporation(receivedAt));
    }

    std::optional<ScrollSignature> signature = acceptedScrollSignature_;
    if (const auto* pointer = std::get_if<PointerInput>(&contribution)) {
        if (pointer->delta.kind() != PointerDeltaKind::individual) {
            return refuseMotion(MotionCoalescerError::invalidPointerContribution);
        }
    } else {
        const auto& scroll = std::get<ScrollInput>(contribution);
        if (scroll.deltaKind() != ScrollDeltaKind::individual || !scroll.isValidCoalescibleDelta() ||
            scroll.boundaryReason()) {
            return refuseMotion(MotionCoalescerError::invalidScrollContribution);
        }
        const ScrollSignature own = ScrollSignature::of(scroll);
        if (signature && *signature != own) return refuseMotion(MotionCoalescerError::incompatibleContribution);
        signature = own;
    }
    const InputFlags flags = flagsOf(contribution);
    if (acceptedFlags_ && *acceptedFlags_ != flags) return refuseMotion(MotionCoalescerError::incompatibleContribution);

    if (fold) commit(*fold);
    acceptedScrollSignature_ = signature;
    acceptedFlags_ = flags;
    pending_.push_back(Pending{contribution, receivedAt});
    return MotionContributionAdmission::accepted;
}

std::expected<MotionCoalescer::Incorporation, MotionCoalescer::Failure> MotionCoalescer::incorporation(
    ContinuousInstant now) const {
    if (!fence_ || !inputStateVersion_) return refuseMotion(MotionCoalescerError::epochNotActive);
    Incorporation result{totals_, 0, false};
    for (const Pending& item : pending_) {
        if (now < item.receivedAt) return refuseMotion(MotionCoalescerError::clockRegression);
        if (now.nanoseconds - item.receivedAt.nanoseconds >= ttlNanoseconds) {
            ++result.dropped;
            continue;
        }
        VELTRIN_CHECK(add(item.contribution, result.totals));
        result.keptAny = true;
    }
    return result;
}

void MotionCoalescer::commit(const Incorporation& incorporation) {
    totals_ = incorporation.totals;
    pending_.clear();
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - droppedExpiredContributionCount_;
    droppedExpiredContributionCount_ += incorporation.dropped < room ? incorporation.dropped : room;
}

std::expected<MotionCoalescer::Allocation, MotionCoalescer::Failure> MotionCoalescer::allocation() const {
    if (nextSequenceRaw_ == 0) return refuseMotion(MotionCoalescerError::sequenceOverflow);
    VELTRIN_TRY(auto sequence, MotionSnapshotSequence::make(nextSequenceRaw_));
    // The largest sequence is handed out once; after it the space is used up (0).
    const std::uint64_t next = nextSequenceRaw_ == std::numeric_limits<std::uint64_t>::max() ? 0 : nextSequenceRaw_ + 1;
    return Allocation{sequence, next};
}

std::expected<void, MotionCoalescer::Failure> MotionCoalescer::add(const MotionContribution& contribution,
                                                                   AnchorTotals& totals) {
    if (const auto* pointer = std::get_if<PointerInput>(&contribution)) {
        std::int64_t dx = 0;
        std::int64_t dy = 0;
        if (__builtin_add_overflow(totals.pointerDX, pointer->delta.dx(), &dx) ||
            __builtin_add_overflow(totals.pointerDY, pointer->delta.dy(), &dy) ||
            componentMagnitude(dx) > PointerDelta::accumulatedComponentLimit ||
            componentMagnitude(dy) > PointerDelta::accumulatedComponentLimit) {
            return refuseMotion(MotionCoalescerError::accumulatedTotalOverflow);
        }
        totals.pointerDX = dx;
        totals.pointerDY = dy;
        totals.flags = pointer->flags;
        return {};
    }
    const auto& scroll = std::get<ScrollInput>(contribution);
    const ScrollSignature signature = ScrollSignature::of(scroll);
    ScrollTotals scrollTotals = totals.scroll.value_or(ScrollTotals{ScrollValues{}, signature});
    if (scrollTotals.signature != signature) return refuseMotion(MotionCoalescerError::incompatibleContribution);
    const auto sum = scrollTotals.values.adding(ScrollValues::of(scroll));
    if (!sum) return refuseMotion(MotionCoalescerError::accumulatedTotalOverflow);
    VELTRIN_CHECK(sum->scroll(ScrollDeltaKind::accumulated, signature));
    scrollTotals.values = *sum;
    totals.scroll = scrollTotals;
    totals.flags = scroll.flags();
    return {};
}

std::expected<std::optional<PreparedMotionSnapshot>, MotionCoalescer::Failure> MotionCoalescer::prepareSnapshot(
    ContinuousInstant now) {
    if (inFlight_) return std::nullopt;
    VELTRIN_TRY(const Incorporation folded, incorporation(now));
    // Motion folded earlier, when the pending list was full, also counts as new.
    const bool moved = folded.keptAny ||
                       (lastPublishedTotals_ ? folded.totals != *lastPublishedTotals_ : !folded.totals.isZero());
    if (!moved) {
        commit(folded);
        return std::nullopt;
    }
    VELTRIN_TRY(const Allocation allocated, allocation());
    VELTRIN_TRY(const PointerInput pointer, pointerTotal(folded.totals));
    VELTRIN_TRY(const std::optional<ScrollInput> scroll, scrollTotal(folded.totals));
    VELTRIN_TRY(auto snapshot, MotionSnapshot::make(*fence_, *inputStateVersion_, allocated.sequence, pointer, scroll));
    commit(folded);
    nextSequenceRaw_ = allocated.nextSequenceRaw;
    epochWatermark_ = MotionWatermark(allocated.sequence);
    inFlight_ = MotionSendToken{*fence_, *inputStateVersion_, allocated.sequence};
    lastSequence_ = allocated.sequence;
    lastPublishedTotals_ = totals_;
    return PreparedMotionSnapshot(snapshot);
}

bool MotionCoalescer::completeSend(const MotionSendToken& token) {
    if (!inFlight_ || *inFlight_ != token) return false;
    inFlight_.reset();
    return true;
}

std::expected<MotionAnchorClosure, MotionCoalescer::Failure> MotionCoalescer::closeAnchor(ContinuousInstant now) {
    if (closedClosure_) return *closedClosure_;
    VELTRIN_TRY(const Incorporation folded, incorporation(now));
    const bool needsSequence =
        !folded.totals.isZero() && (!lastSequence_ || !lastPublishedTotals_ || folded.totals != *lastPublishedTotals_);
    std::optional<Allocation> allocated;
    if (needsSequence) {
        VELTRIN_TRY(allocated, allocation());
    }
    MotionWatermark watermark = epochWatermark_;
    if (allocated) {
        watermark = MotionWatermark(allocated->sequence);
    } else if (lastSequence_) {
        watermark = MotionWatermark(*lastSequence_);
    }
    VELTRIN_TRY(const PointerInput pointer, pointerTotal(folded.totals));
    VELTRIN_TRY(const std::optional<ScrollInput> scroll, scrollTotal(folded.totals));
    VELTRIN_TRY(auto closure, MotionAnchorClosure::make(*inputStateVersion_, watermark, pointer, scroll, true));
    commit(folded);
    if (allocated) {
        nextSequenceRaw_ = allocated->nextSequenceRaw;
        epochWatermark_ = MotionWatermark(allocated->sequence);
        lastSequence_ = allocated->sequence;
        lastPublishedTotals_ = totals_;
    }
    closedClosure_ = closure;
    return closure;
}

std::expected<void, MotionCoalescer::Failure> MotionCoalescer::advanceReliableState(InputStateVersion version,
                                                                                   bool requireClosedAnchor) {
    if (!fence_ || !inputStateVersion_) return refuseMotion(MotionCoalescerError::epochNotActive);
    if (version <= *inputStateVersion_) return refuseMotion(MotionCoalescerError::inputStateVersionRegression);
    if (requireClosedAnchor && !closedClosure_) return refuseMotion(MotionCoalescerError::anchorMustBeClosed);
    resetAnchor(version);
    return {};
}

void MotionCoalescer::resetAnchor(InputStateVersion inputStateVersion) {
    pending_.clear();
    totals_ = AnchorTotals{};
    acceptedFlags_.reset();
    acceptedScrollSignature_.reset();
    inputStateVersion_ = inputStateVersion;
    lastSequence_.reset();
    lastPublishedTotals_.reset();
    closedClosure_.reset();
}

std::expected<PointerInput, MotionCoalescer::Failure> MotionCoalescer::pointerTotal(const AnchorTotals& totals) {
    VELTRIN_TRY(auto delta, PointerDelta::make(totals.pointerDX, totals.pointerDY, PointerDeltaKind::accumulated));
    return PointerInput{delta, totals.flags};
}

std::expected<std::optional<ScrollInput>, MotionCoalescer::Failure> MotionCoalescer::scrollTotal(
    const AnchorTotals& totals) {
    if (!totals.scroll) return std::optional<ScrollInput>();
    VELTRIN_TRY(auto scroll, totals.scroll->values.scroll(ScrollDeltaKind::accumulated, totals.scroll->signature));
    return std::optional<ScrollInput>(scroll);
}

MotionCoalescerStatus MotionCoalescer::status() const {
    return MotionCoalescerStatus{fence_,     inputStateVersion_, static_cast<std::int64_t>(pending_.size()),
                                 inFlight_,  closedClosure_.has_value(), droppedExpiredContributionCount_};
}

}  // namespace veltrin

std::size_t std::hash<veltrin::MotionSendToken>::operator()(const veltrin::MotionSendToken& token) const noexcept {
    return veltrin::hashValues(token.fence, token.inputStateVersion, token.sequence);
}
