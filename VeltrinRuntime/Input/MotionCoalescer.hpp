#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "VeltrinRuntime/Input/MotionCoalescerError.hpp"
#include "VeltrinRuntime/Input/ScrollSignature.hpp"
#include "VeltrinRuntime/Input/ScrollValues.hpp"

namespace veltrin {

// One pointer or scroll delta handed to the coalescer.
using MotionContribution = std::variant<PointerInput, ScrollInput>;

enum class MotionContributionAdmission : std::uint8_t { accepted, droppedPastVersion };

// Names the snapshot in flight; its completion must name it again.
struct MotionSendToken {
    LeaseFenceIdentity fence;
    InputStateVersion inputStateVersion;
    MotionSnapshotSequence sequence;

    bool operator==(const MotionSendToken&) const = default;
};

struct PreparedMotionSnapshot {
    MotionSnapshot snapshot;
    MotionSendToken sendToken;

    explicit PreparedMotionSnapshot(const MotionSnapshot& snapshot)
        : snapshot(snapshot), sendToken{snapshot.fence(), snapshot.inputStateVersion(), snapshot.sequence()} {}

    bool operator==(const PreparedMotionSnapshot&) const = default;
};

struct MotionCoalescerStatus {
    std::optional<LeaseFenceIdentity> fence;
    std::optional<InputStateVersion> inputStateVersion;
    std::int64_t pendingContributionCount = 0;
    std::optional<MotionSendToken> inFlight;
    bool anchorIsClosed = false;
    std::uint64_t droppedExpiredContributionCount = 0;

    bool operator==(const MotionCoalescerStatus&) const = default;
};

// Folds the host's pointer and continuous scroll deltas of one lease epoch into
// cumulative totals per anchor (one fence and one input state version) and hands
// out at most one snapshot of them at a time for the unreliable motion lane; a
// reliable event that cuts the motion closes the anchor with its final totals.
// A plain value: time is passed in, and a refused operation changes nothing.
class MotionCoalescer {
public:
    static constexpr std::size_t maximumPendingContributions = 64;
    static constexpr std::uint64_t localTTLMilliseconds = 200;

    using Failure = MotionCoalescerFailure;

    // No epoch.
    MotionCoalescer() = default;
    MotionCoalescer(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion);

    void beginEpoch(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion);
    void flushEpoch();
    // Adopts another generation (equal or higher) of the same session and epoch.
    std::expected<void, Failure> renewFence(const LeaseFenceIdentity& fence);

    // A contribution is checked, then held until the next snapshot or closure. When 64
    // are already held, they are first folded into the anchor's totals as of
    // `receivedAt` (expired ones dropped, as a snapshot would), so a burst while a
    // snapshot is in flight is never refused for its length.
    std::expected<MotionContributionAdmission, Failure> enqueuePointer(const PointerInput& pointer,
                                                                       InputStateVersion inputStateVersion,
                                                                       ContinuousInstant receivedAt);
    std::expected<MotionContributionAdmission, Failure> enqueueScroll(const ScrollInput& scroll,
                                                                      InputStateVersion inputStateVersion,
                                                                      ContinuousInstant receivedAt);

    // The anchor's totals as a snapshot, when none is in flight and the totals have
    // moved since the last one handed out (new motion was folded, now or at a full queue).
    std::expected<std::optional<PreparedMotionSnapshot>, Failure> prepareSnapshot(ContinuousInstant now);
    // True (and nothing in flight any more) when `token` names the snapshot in flight.
    bool completeSend(const MotionSendToken& token);
    // Ends the anchor with its final totals; asked again, answers the same closure.
    std::expected<MotionAnchorClosure, Failure> closeAnchor(ContinuousInstant now);
    // Starts the anchor of version `version`; unsent motion of the old one is discarded unless the
    // anchor was closed first (`requireClosedAnchor` insists that it was).
    std::expected<void, Failure> advanceReliableState(InputStateVersion version, bool requireClosedAnchor);

    MotionCoalescerStatus status() const;

    bool operator==(const MotionCoalescer&) const = default;

private:
    // Tests reach the sequence counter through it, to check the end of the sequence space.
    friend struct MotionCoalescerTestAccess;

    struct Pending {
        MotionContribution contribution;
        ContinuousInstant receivedAt;
        bool operator==(const Pending&) const = default;
    };
    struct ScrollTotals {
        ScrollValues values;
        ScrollSignature signature;
        bool operator==(const ScrollTotals&) const = default;
    };
    struct AnchorTotals {
        std::int64_t pointerDX = 0;
        std::int64_t pointerDY = 0;
        InputFlags flags;
        std::optional<ScrollTotals> scroll;

        bool isZero() const { return pointerDX == 0 && pointerDY == 0 && !scroll; }
        bool operator==(const AnchorTotals&) const = default;
    };
    // What folding the pending contributions would give.
    struct Incorporation {
        AnchorTotals totals;
        std::uint64_t dropped = 0;
        bool keptAny = false;
    };
    struct Allocation {
        MotionSnapshotSequence sequence;
        std::uint64_t nextSequenceRaw;
    };

    std::expected<MotionContributionAdmission, Failure> enqueue(const MotionContribution& contribution,
                                                                InputStateVersion inputStateVersion,
                                                                ContinuousInstant receivedAt);
    std::expected<Incorporation, Failure> incorporation(ContinuousInstant now) const;
    void commit(const Incorporation& incorporation);
    std::expected<Allocation, Failure> allocation() const;
    void resetAnchor(InputStateVersion inputStateVersion);
    static std::expected<void, Failure> add(const MotionContribution& contribution, AnchorTotals& totals);
    static std::expected<PointerInput, Failure> pointerTotal(const AnchorTotals& totals);
    static std::expected<std::optional<ScrollInput>, Failure> scrollTotal(const AnchorTotals& totals);

    std::optional<LeaseFenceIdentity> fence_;
    std::optional<InputStateVersion> inputStateVersion_;
    std::vector<Pending> pending_;
    AnchorTotals totals_;
    std::optional<InputFlags> acceptedFlags_;
    std::optional<ScrollSignature> acceptedScrollSignature_;
    std::optional<MotionSendToken> inFlight_;
    std::uint64_t nextSequenceRaw_ = 1;
    std::optional<MotionSnapshotSequence> lastSequence_;
    MotionWatermark epochWatermark_ = MotionWatermark::virgin;
    std::optional<AnchorTotals> lastPublishedTotals_;
    std::optional<MotionAnchorClosure> closedClosure_;
    std::uint64_t droppedExpiredContributionCount_ = 0;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::MotionSendToken> {
    std::size_t operator()(const veltrin::MotionSendToken& token) const noexcept;
};
