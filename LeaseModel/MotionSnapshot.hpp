#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "LeaseModel/ScrollInput.hpp"

namespace veltrin {

// Number of a motion snapshot within an anchor; never 0. JSON: the bare number.
using MotionSnapshotSequence = NonZeroInputIdentifier<struct MotionSnapshotSequenceTag>;

// Sequence of the last snapshot counted in an anchor; virgin (0) when none was.
class MotionWatermark {
public:
    static const MotionWatermark virgin;

    explicit MotionWatermark(std::uint64_t rawValue) : rawValue_(rawValue) {}
    explicit MotionWatermark(MotionSnapshotSequence sequence) : rawValue_(sequence.rawValue()) {}

    std::uint64_t rawValue() const { return rawValue_; }
    bool isVirgin() const { return rawValue_ == 0; }

    json::Json toJson() const { return rawValue_; }
    static std::expected<MotionWatermark, ModelJsonError> fromJson(const json::Json& value);

    auto operator<=>(const MotionWatermark&) const = default;

private:
    std::uint64_t rawValue_;
};

inline const MotionWatermark MotionWatermark::virgin{0};

// A pointer total is valid when accumulated with flags inside the supported mask.
bool isValidAccumulatedPointerTotal(const PointerInput& total);
// A scroll total is valid when accumulated, with flags inside the mask, and a
// valid coalescible delta.
bool isValidAccumulatedScrollTotal(const ScrollInput& total);

// Cumulative motion totals of one anchor, sent on the unreliable motion lane.
// JSON: {"fence", "inputStateVersion", "pointerTotal", "scrollTotal" (omitted when
// absent), "sequence"}.
class MotionSnapshot {
public:
    // invalidMotionSnapshot unless the pointer total (and a present scroll total)
    // are valid accumulated totals. Fence, version and sequence are not examined.
    static std::expected<MotionSnapshot, InputModelError> make(const LeaseFenceIdentity& fence,
                                                               InputStateVersion inputStateVersion,
                                                               MotionSnapshotSequence sequence,
                                                               const PointerInput& pointerTotal,
                                                               const std::optional<ScrollInput>& scrollTotal);

    const LeaseFenceIdentity& fence() const { return fence_; }
    InputStateVersion inputStateVersion() const { return inputStateVersion_; }
    MotionSnapshotSequence sequence() const { return sequence_; }
    const PointerInput& pointerTotal() const { return pointerTotal_; }
    const std::optional<ScrollInput>& scrollTotal() const { return scrollTotal_; }

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<MotionSnapshot, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const MotionSnapshot&) const = default;

private:
    MotionSnapshot(const LeaseFenceIdentity& fence, InputStateVersion version, MotionSnapshotSequence sequence,
                   const PointerInput& pointerTotal, const std::optional<ScrollInput>& scrollTotal)
        : fence_(fence), inputStateVersion_(version), sequence_(sequence), pointerTotal_(pointerTotal),
          scrollTotal_(scrollTotal) {}

    LeaseFenceIdentity fence_;
    InputStateVersion inputStateVersion_;
    MotionSnapshotSequence sequence_;
    PointerInput pointerTotal_;
    std::optional<ScrollInput> scrollTotal_;
};

// A snapshot as the satellite's link delivers it, with the local instant after
// which it must not be applied. No JSON form.
struct ReceivedMotionSnapshot {
    MotionSnapshot snapshot;
    ContinuousInstant expiresAt;

    bool operator==(const ReceivedMotionSnapshot&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::MotionWatermark> {
    std::size_t operator()(const veltrin::MotionWatermark& w) const noexcept { return std::hash<std::uint64_t>{}(w.rawValue()); }
};
template <>
struct std::hash<veltrin::MotionSnapshot> {
    std::size_t operator()(const veltrin::MotionSnapshot& v) const noexcept;
};
template <>
struct std::hash<veltrin::ReceivedMotionSnapshot> {
    std::size_t operator()(const veltrin::ReceivedMotionSnapshot& v) const noexcept;
};
