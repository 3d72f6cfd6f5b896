#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "VeltrinRuntime/Input/CapturedEventCodecError.hpp"
#include "VeltrinRuntime/Input/CapturedEventRecord.hpp"
#include "VeltrinRuntime/Input/CapturedInputEvent.hpp"
#include "VeltrinRuntime/Input/VeltrinPrivateProbeIdentity.hpp"

namespace veltrin {

// Turns captured event records into validated input events, classifies their origin and
// groups continuous scrolling into segments, each with a token of its own. One codec per
// capture run, used from one thread; a decode mutates it in place. A failed decode leaves
// the scroll state unchanged, except that a segment token taken for the event stays used.
class CapturedEventCodec {
public:
    // The scroll properties that a segment keeps: a change ends the segment's deltas.
    struct ScrollProperties {
        ScrollUnit unit = ScrollUnit::pixel;
        InputFlags flags;
        bool isContinuous = true;
        bool operator==(const ScrollProperties&) const = default;
    };

    // The segment the last decoded scroll event belonged to. `ledgerOpen`: the segment
    // has been opened towards the receiver and not yet ended.
    struct ActiveScrollSegment {
        std::uint64_t token = 0;
        ScrollProperties properties;
        ScrollPhase phase = ScrollPhase::none;
        MomentumPhase momentum = MomentumPhase::none;
        bool ledgerOpen = false;
        bool operator==(const ActiveScrollSegment&) const = default;
    };

    // `privateProbeIdentity`: the probe pending when the capture run started, if any.
    // `nextScrollSegmentToken` is 1 for a fresh run (0 means the tokens are used up).
    explicit CapturedEventCodec(std::optional<VeltrinPrivateProbeIdentity> privateProbeIdentity = std::nullopt,
                          std::uint64_t nextScrollSegmentToken = 1)
        : privateProbeIdentity_(privateProbeIdentity), nextScrollSegmentToken_(nextScrollSegmentToken) {}

    // Flags are checked before the type; a button's number before its click count.
    std::expected<CapturedInputEvent, CapturedEventDecodeError> decode(const CapturedEventRecord& event,
                                                                 ContinuousInstant capturedAt);

    const std::optional<VeltrinPrivateProbeIdentity>& privateProbeIdentity() const {
        return privateProbeIdentity_;
    }
    std::uint64_t nextScrollSegmentToken() const { return nextScrollSegmentToken_; }
    const std::optional<ActiveScrollSegment>& activeScrollSegment() const { return activeScrollSegment_; }

private:
    CapturedInputOrigin classifyOrigin(const CapturedEventRecord& event) const;
    std::expected<InputEvent, CapturedEventDecodeError> decodeScroll(const CapturedEventRecord& event, InputFlags flags);

    std::optional<VeltrinPrivateProbeIdentity> privateProbeIdentity_;
    std::uint64_t nextScrollSegmentToken_;
    std::optional<ActiveScrollSegment> activeScrollSegment_;
};

}  // namespace veltrin
