#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <variant>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "VeltrinInputInjector/InjectorMotionPost.hpp"

namespace veltrin {

// What the helper reports back as accepted motion: the anchor's input-state
// version and how far its motion is covered.
struct InjectorMotionAcceptance {
    InputStateVersion inputStateVersion;
    MotionWatermark watermark;
    bool operator==(const InjectorMotionAcceptance&) const = default;
};

// Turns the cumulative motion snapshots of an unreliable path (lost, repeated,
// late or overtaken) and the reliable closures of their anchors into motion
// posts, each the difference between the newest accepted total and what earlier
// posts already covered, so that every unit of motion is posted at most once.
// Snapshot sequences grow through the whole lease epoch: one at or below the
// highest covered sequence is stale whatever its anchor.
//
// A plain value: no clock, no lock. No operation throws; a refusal is `invalid`
// (or false from commitPosted) and leaves the tracker unchanged.
class InjectorMotionTracker {
public:
    using HeldButtons = std::set<MouseButtonNumber>;

    // The anchor: the coalesced motion between two changes of held-input state.
    struct Anchor {
        InputStateVersion version{0};
        MotionWatermark watermark = MotionWatermark::virgin;  // last snapshot or closure whose totals are covered
        std::optional<PointerInput> pointerTotal;             // covered pointer total; absent before the first
        std::optional<ScrollInput> scrollTotal;               // covered scroll total; absent before the first
        std::optional<MotionSnapshot> lastSnapshot;           // last snapshot accepted with a post
        bool closed = false;                                  // closed by a closure or a closing post

        bool operator==(const Anchor&) const = default;
    };

    struct SnapshotOutcome {
        struct Accepted {
            InjectorMotionAcceptance acceptance;
            std::optional<InjectorMotionPost> post;
            bool operator==(const Accepted&) const = default;
        };
        struct Invalid { bool operator==(const Invalid&) const = default; };

        std::variant<Accepted, Invalid> value;

        static SnapshotOutcome accepted(InjectorMotionAcceptance acceptance) {
            return {Accepted{acceptance, std::nullopt}};
        }
        static SnapshotOutcome accepted(InjectorMotionAcceptance acceptance, InjectorMotionPost post) {
            return {Accepted{acceptance, std::move(post)}};
        }
        static SnapshotOutcome invalid() { return {Invalid{}}; }

        bool isInvalid() const { return value.index() == 1; }
        // The accepted case, or nothing when invalid.
        const Accepted* accepted() const { return std::get_if<Accepted>(&value); }
        bool operator==(const SnapshotOutcome&) const = default;
    };

    struct ClosureOutcome {
        struct Accepted {
            InjectorMotionPost post;
            bool operator==(const Accepted&) const = default;
        };
        struct Invalid { bool operator==(const Invalid&) const = default; };

        std::variant<Accepted, Invalid> value;

        static ClosureOutcome accepted(InjectorMotionPost post) { return {Accepted{std::move(post)}}; }
        static ClosureOutcome invalid() { return {Invalid{}}; }

        bool isInvalid() const { return value.index() == 1; }
        const Accepted* accepted() const { return std::get_if<Accepted>(&value); }
        bool operator==(const ClosureOutcome&) const = default;
    };

    // A refused scroll difference (an anchor that loses its scroll, changed scroll
    // properties, or a difference that overflows).
    struct ScrollRefusal { bool operator==(const ScrollRefusal&) const = default; };
    // A scroll post, no scroll (both totals absent), or a refusal.
    using ScrollPostOutcome = std::expected<std::optional<InjectorScrollMotionPost>, ScrollRefusal>;

    // Anchor of version 0 with a virgin watermark, nothing held, virgin epoch watermark.
    InjectorMotionTracker() = default;

    // Judges one received snapshot; `heldButtons` are the buttons held in the
    // admission ledger.
    SnapshotOutcome accept(const ReceivedMotionSnapshot& received, const HeldButtons& heldButtons);
    // Applies the closure of a pointer barrier or scroll boundary.
    ClosureOutcome close(const MotionAnchorClosure& closure, const LeaseFenceIdentity& fence,
                         const HeldButtons& heldButtons, const std::optional<TaggedInputEvent>& reliableMarker);
    // Begins the anchor of a later input-state version; a snapshot held for exactly
    // that version is judged at once. Nothing to report gives no result.
    std::optional<SnapshotOutcome> advance(InputStateVersion version, const HeldButtons& heldButtons);
    // Records that a motion post left the queue (posted, or dropped unposted
    // because its motion credit expired).
    bool commitPosted(const InjectorMotionPost& post);

    bool hasFuture() const { return futureSnapshot_.has_value(); }
    static ScrollPostOutcome makeScrollPost(const std::optional<ScrollInput>& from, const std::optional<ScrollInput>& to);

    const Anchor& anchor() const { return anchor_; }
    const std::optional<ReceivedMotionSnapshot>& futureSnapshot() const { return futureSnapshot_; }
    MotionWatermark epochWatermark() const { return epochWatermark_; }

    bool operator==(const InjectorMotionTracker&) const = default;

private:
    Anchor anchor_;
    std::optional<ReceivedMotionSnapshot> futureSnapshot_;
    MotionWatermark epochWatermark_ = MotionWatermark::virgin;
};

}  // namespace veltrin
