#include "VeltrinInputInjector/InjectorMotionTracker.hpp"

#include <utility>
#include <vector>

namespace veltrin {

namespace {

struct PointerDifference {
    std::int64_t dx;
    std::int64_t dy;
};

// From the covered total (absent: nothing covered yet) to a new total. The flags
// must stay those of the anchor; a difference that overflows is refused.
std::optional<PointerDifference> pointerDifference(const std::optional<PointerInput>& from, const PointerInput& to) {
    if (!from) return PointerDifference{to.delta.dx(), to.delta.dy()};
    if (from->flags != to.flags) return std::nullopt;
    PointerDifference difference{};
    if (__builtin_sub_overflow(to.delta.dx(), from->delta.dx(), &difference.dx)) return std::nullopt;
    if (__builtin_sub_overflow(to.delta.dy(), from->delta.dy(), &difference.dy)) return std::nullopt;
    return difference;
}

std::optional<InjectorScrollAxisPost> axisDifference(const ScrollAxisValues& from, const ScrollAxisValues& to) {
    InjectorScrollAxisPost axis;
    if (__builtin_sub_overflow(to.integerDelta(), from.integerDelta(), &axis.integerDelta)) return std::nullopt;
    if (__builtin_sub_overflow(to.fixedPointDelta(), from.fixedPointDelta(), &axis.fixedPointDelta)) return std::nullopt;
    if (__builtin_sub_overflow(to.pointDelta(), from.pointDelta(), &axis.pointDelta)) return std::nullopt;
    return axis;
}

InjectorScrollAxisPost wholeAxis(const ScrollAxisValues& axis) {
    return {axis.integerDelta(), axis.fixedPointDelta(), axis.pointDelta()};
}

std::vector<MouseButtonNumber> sortedButtons(const InjectorMotionTracker::HeldButtons& buttons) {
    return {buttons.begin(), buttons.end()};
}

bool sameTotals(const InjectorMotionTracker::Anchor& anchor, const PointerInput& pointer,
                const std::optional<ScrollInput>& scroll) {
    return anchor.pointerTotal && *anchor.pointerTotal == pointer && anchor.scrollTotal == scroll;
}

}  // namespace

InjectorMotionTracker::ScrollPostOutcome InjectorMotionTracker::makeScrollPost(const std::optional<ScrollInput>& from,
                                                                               const std::optional<ScrollInput>& to) {
    if (!to) {
        if (from) return std::unexpected(ScrollRefusal{});  // an anchor cannot lose its scroll
        return std::optional<InjectorScrollMotionPost>{};
    }
    InjectorScrollAxisPost axis1 = wholeAxis(to->axis1());
    InjectorScrollAxisPost axis2 = wholeAxis(to->axis2());
    InjectorScrollAxisPost axis3 = wholeAxis(to->axis3());
    std::int64_t scrollCount = to->scrollCount();
    if (from) {
        if (from->unit() != to->unit() || from->flags() != to->flags() || from->isContinuous() != to->isContinuous() ||
            from->phase() != to->phase() || from->momentumPhase() != to->momentumPhase() ||
            from->segmentToken() != to->segmentToken() || from->boundaryReason() != to->boundaryReason()) {
            return std::unexpected(ScrollRefusal{});
        }
        auto a1 = axisDifference(from->axis1(), to->axis1());
        auto a2 = axisDifference(from->axis2(), to->axis2());
        auto a3 = axisDifference(from->axis3(), to->axis3());
        if (!a1 || !a2 || !a3) return std::unexpected(ScrollRefusal{});
        if (__builtin_sub_overflow(to->scrollCount(), from->scrollCount(), &scrollCount)) {
            return std::unexpected(ScrollRefusal{});
        }
        axis1 = *a1;
        axis2 = *a2;
        axis3 = *a3;
    }
    return std::optional<InjectorScrollMotionPost>{InjectorScrollMotionPost(
        to->unit(), to->flags(), axis1, axis2, axis3, scrollCount, to->isContinuous(), to->phase(),
        to->momentumPhase(), to->segmentToken())};
}

InjectorMotionTracker::SnapshotOutcome InjectorMotionTracker::accept(const ReceivedMotionSnapshot& received,
                                                                     const HeldButtons& heldButtons) {
    const MotionSnapshot& snapshot = received.snapshot;
    const InputStateVersion v = snapshot.inputStateVersion();
    const MotionWatermark s(snapshot.sequence());
    const auto acceptAt = [&](MotionWatermark watermark) { return SnapshotOutcome::accepted({v, watermark}); };

    // A snapshot of a finished anchor.
    if (v < anchor_.version) return acceptAt(s);

    // A snapshot of a later anchor: the nearest later anchor, then the highest
    // sequence, is held until that anchor begins.
    if (v > anchor_.version) {
        if (s <= epochWatermark_) return acceptAt(epochWatermark_);
        if (!futureSnapshot_) {
            futureSnapshot_ = received;
            return acceptAt(s);
        }
        const MotionSnapshot& held = futureSnapshot_->snapshot;
        const InputStateVersion fv = held.inputStateVersion();
        const MotionWatermark fs(held.sequence());
        if (fv == v && fs == s) {
            // A repeat must repeat exactly; the local expiry is not part of it.
            if (held == snapshot) return acceptAt(s);
            return SnapshotOutcome::invalid();
        }
        const bool keepHeld = fv == v ? fs > s : v > fv;
        if (!keepHeld) futureSnapshot_ = received;
        return acceptAt(s);
    }

    // The current anchor, closed: nothing beyond its closure.
    if (anchor_.closed) {
        if (s > anchor_.watermark) return SnapshotOutcome::invalid();
        if (s < anchor_.watermark) return acceptAt(anchor_.watermark);
        if (sameTotals(anchor_, snapshot.pointerTotal(), snapshot.scrollTotal())) return acceptAt(anchor_.watermark);
        return SnapshotOutcome::invalid();
    }

    // The current anchor, open.
    if (s < anchor_.watermark) return acceptAt(anchor_.watermark);
    if (s == anchor_.watermark) {
        if (anchor_.lastSnapshot && *anchor_.lastSnapshot == snapshot) return acceptAt(s);
        return SnapshotOutcome::invalid();
    }
    if (s <= epochWatermark_) return acceptAt(epochWatermark_);

    const auto pointer = pointerDifference(anchor_.pointerTotal, snapshot.pointerTotal());
    if (!pointer) return SnapshotOutcome::invalid();
    auto scroll = makeScrollPost(anchor_.scrollTotal, snapshot.scrollTotal());
    if (!scroll) return SnapshotOutcome::invalid();

    InjectorMotionPost post{
        .fence = snapshot.fence(),
        .inputStateVersion = v,
        .targetWatermark = s,
        .pointer = InjectorPointerMotionPost(pointer->dx, pointer->dy, snapshot.pointerTotal().flags,
                                             sortedButtons(heldButtons)),
        .scroll = std::move(*scroll),
        .targetPointerTotal = snapshot.pointerTotal(),
        .targetScrollTotal = snapshot.scrollTotal(),
        .closesAnchor = false,
        .reliableMarker = std::nullopt,
        .motionCreditExpiresAt = received.expiresAt,
    };
    anchor_.watermark = s;
    anchor_.pointerTotal = snapshot.pointerTotal();
    anchor_.scrollTotal = snapshot.scrollTotal();
    anchor_.lastSnapshot = snapshot;
    epochWatermark_ = s;
    return SnapshotOutcome::accepted({v, s}, std::move(post));
}

InjectorMotionTracker::ClosureOutcome InjectorMotionTracker::close(const MotionAnchorClosure& closure,
                                                                   const LeaseFenceIdentity& fence,
                                                                   const HeldButtons& heldButtons,
                                                                   const std::optional<TaggedInputEvent>& reliableMarker) {
    const MotionWatermark w = closure.watermark();
    const PointerInput& finalPointer = closure.finalPointerTotal();
    const std::optional<ScrollInput>& finalScroll = closure.finalScrollTotal();

    if (closure.inputStateVersion() != anchor_.version) return ClosureOutcome::invalid();
    // A closed anchor accepts only a repeat of its closing.
    if (anchor_.closed && (w != anchor_.watermark || !sameTotals(anchor_, finalPointer, finalScroll))) {
        return ClosureOutcome::invalid();
    }
    if (w < anchor_.watermark || w < epochWatermark_) return ClosureOutcome::invalid();
    // Closing at the covered watermark must state exactly the covered totals.
    if (w == anchor_.watermark && !w.isVirgin() && !sameTotals(anchor_, finalPointer, finalScroll)) {
        return ClosureOutcome::invalid();
    }

    const auto pointer = pointerDifference(anchor_.pointerTotal, finalPointer);
    if (!pointer) return ClosureOutcome::invalid();
    auto scroll = makeScrollPost(anchor_.scrollTotal, finalScroll);
    if (!scroll) return ClosureOutcome::invalid();

    anchor_.watermark = w;
    anchor_.pointerTotal = finalPointer;
    anchor_.scrollTotal = finalScroll;
    anchor_.lastSnapshot.reset();
    anchor_.closed = true;
    epochWatermark_ = w;

    return ClosureOutcome::accepted(InjectorMotionPost{
        .fence = fence,
        .inputStateVersion = closure.inputStateVersion(),
        .targetWatermark = w,
        .pointer = InjectorPointerMotionPost(pointer->dx, pointer->dy, finalPointer.flags, sortedButtons(heldButtons)),
        .scroll = std::move(*scroll),
        .targetPointerTotal = finalPointer,
        .targetScrollTotal = finalScroll,
        .closesAnchor = true,
        .reliableMarker = reliableMarker,
        .motionCreditExpiresAt = std::nullopt,
    });
}

std::optional<InjectorMotionTracker::SnapshotOutcome> InjectorMotionTracker::advance(InputStateVersion version,
                                                                                     const HeldButtons& heldButtons) {
    if (version < anchor_.version) return SnapshotOutcome::invalid();
    if (version == anchor_.version) return std::nullopt;
    anchor_ = Anchor{};
    anchor_.version = version;
    if (!futureSnapshot_) return std::nullopt;
    const InputStateVersion heldVersion = futureSnapshot_->snapshot.inputStateVersion();
    if (heldVersion < version) {
        futureSnapshot_.reset();
        return std::nullopt;
    }
    if (heldVersion > version) return std::nullopt;
    const ReceivedMotionSnapshot held = *futureSnapshot_;
    futureSnapshot_.reset();
    return accept(held, heldButtons);
}

bool InjectorMotionTracker::commitPosted(const InjectorMotionPost& post) {
    if (post.inputStateVersion != anchor_.version || post.targetWatermark < anchor_.watermark ||
        post.targetWatermark < epochWatermark_) {
        return false;
    }
    anchor_.pointerTotal = post.targetPointerTotal;
    anchor_.scrollTotal = post.targetScrollTotal;
    anchor_.watermark = post.targetWatermark;
    anchor_.lastSnapshot.reset();
    anchor_.closed = post.closesAnchor;
    epochWatermark_ = post.targetWatermark;
    return true;
}

}  // namespace veltrin
