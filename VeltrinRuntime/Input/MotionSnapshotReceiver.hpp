#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "Toolkit/RawEnum.hpp"
#include "VeltrinRuntime/Input/MotionCoalescerError.hpp"

namespace veltrin {

enum class MotionApplicationSource : std::uint8_t { snapshot = 1, reliableClosure = 2 };
template <>
std::optional<MotionApplicationSource> enumFromRaw<MotionApplicationSource>(std::uint8_t raw);

// What an accepted total changes: its difference to what was applied before, as
// individual deltas.
struct MotionSnapshotApplication {
    InputStateVersion inputStateVersion;
    MotionWatermark watermark;
    std::vector<PointerInput> pointerDeltas;
    std::vector<ScrollInput> scrollDeltas;
    MotionApplicationSource source;

    bool operator==(const MotionSnapshotApplication&) const = default;
};

// The answer to a snapshot, a closure or an advance.
class MotionReceiveResult {
public:
    enum class Case : std::uint8_t {
        applied,
        retainedFutureVersion,
        replacedRetainedFutureVersion,
        discardedPastVersion,
        discardedReplay,
        discardedWrongFence,
        discardedFutureOverflow,
        idempotentTombstone,
    };

    static MotionReceiveResult applied(MotionSnapshotApplication application) {
        return MotionReceiveResult(Case::applied, std::move(application));
    }
    static MotionReceiveResult of(Case kind) { return MotionReceiveResult(kind, std::nullopt); }

    Case kind() const { return kind_; }
    // Present for `applied` only.
    const std::optional<MotionSnapshotApplication>& application() const { return application_; }

    bool operator==(const MotionReceiveResult&) const = default;

private:
    MotionReceiveResult(Case kind, std::optional<MotionSnapshotApplication> application)
        : kind_(kind), application_(std::move(application)) {}
    Case kind_;
    std::optional<MotionSnapshotApplication> application_;
};

// The receiving side of the motion coalescer, for one lease epoch: takes cumulative
// snapshots (unreliable, possibly lost, repeated or reordered, from the other machine)
// and the closures of the reliable stream, discards what is stale, replayed or foreign,
// and answers each accepted total as the difference to what was applied, cut into
// deltas within the per-event limits. Keeps at most one snapshot of a later input
// state version until the reliable stream reaches it. A plain value; a refused
// operation changes nothing.
class MotionSnapshotReceiver {
public:
    using Failure = MotionCoalescerFailure;

    // No epoch.
    MotionSnapshotReceiver() = default;
    MotionSnapshotReceiver(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion);

    void beginEpoch(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion);
    void flushEpoch();
    // Another generation of the same epoch; a retained snapshot of another fence goes.
    std::expected<void, Failure> renewFence(const LeaseFenceIdentity& fence);

    std::expected<MotionReceiveResult, Failure> receive(const MotionSnapshot& snapshot);
    std::expected<MotionReceiveResult, Failure> apply(const MotionAnchorClosure& closure);
    // Starts the anchor of version `version`; a retained snapshot of exactly that version
    // is received at once and its answer returned.
    std::expected<std::optional<MotionReceiveResult>, Failure> advanceReliableState(InputStateVersion version);

    bool operator==(const MotionSnapshotReceiver&) const = default;

private:
    struct AppliedTotals {
        PointerInput pointer;
        std::optional<ScrollInput> scroll;
        bool operator==(const AppliedTotals&) const = default;
    };

    static AppliedTotals zeroTotals();
    std::expected<MotionReceiveResult, Failure> applyTotals(const PointerInput& pointer,
                                                            const std::optional<ScrollInput>& scroll,
                                                            MotionWatermark acceptedWatermark,
                                                            MotionApplicationSource source);

    std::optional<LeaseFenceIdentity> fence_;
    std::optional<InputStateVersion> inputStateVersion_;
    MotionWatermark watermark_ = MotionWatermark::virgin;
    MotionWatermark epochWatermark_ = MotionWatermark::virgin;
    std::optional<AppliedTotals> totals_;
    std::optional<MotionAnchorClosure> tombstone_;
    std::optional<MotionSnapshot> retainedFuture_;
};

}  // namespace veltrin
