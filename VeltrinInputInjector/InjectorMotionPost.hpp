#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"

namespace veltrin {

// Pointer motion of one motion post: the difference to post, in the units of
// PointerDelta, the pointer flags, and the buttons held while it moves (which
// decide between a plain move and a drag). The buttons are kept in ascending order.
class InjectorPointerMotionPost {
public:
    InjectorPointerMotionPost(std::int64_t dx, std::int64_t dy, InputFlags flags,
                              std::vector<MouseButtonNumber> heldButtons);

    std::int64_t dx() const { return dx_; }
    std::int64_t dy() const { return dy_; }
    InputFlags flags() const { return flags_; }
    const std::vector<MouseButtonNumber>& heldButtons() const { return heldButtons_; }

    bool operator==(const InjectorPointerMotionPost&) const = default;

private:
    std::int64_t dx_;
    std::int64_t dy_;
    InputFlags flags_;
    std::vector<MouseButtonNumber> heldButtons_;
};

// The difference of one scroll axis's three readings (fixed-point values keep the
// 16.16 scale of ScrollAxisValues). The axis kind is not carried.
struct InjectorScrollAxisPost {
    std::int64_t integerDelta = 0;
    std::int64_t fixedPointDelta = 0;
    std::int64_t pointDelta = 0;

    bool isZero() const { return integerDelta == 0 && fixedPointDelta == 0 && pointDelta == 0; }
    bool operator==(const InjectorScrollAxisPost&) const = default;
};

// Scroll motion of one motion post. The wheel count is derived from the axes:
// 3 if any component of axis 3 is non-zero, else 2 if any of axis 2 is, else 1.
class InjectorScrollMotionPost {
public:
    InjectorScrollMotionPost(ScrollUnit unit, InputFlags flags, InjectorScrollAxisPost axis1,
                             InjectorScrollAxisPost axis2, InjectorScrollAxisPost axis3, std::int64_t scrollCount,
                             bool isContinuous, ScrollPhase phase, MomentumPhase momentumPhase,
                             std::uint64_t segmentToken);

    std::uint8_t wheelCount() const { return wheelCount_; }
    ScrollUnit unit() const { return unit_; }
    InputFlags flags() const { return flags_; }
    const InjectorScrollAxisPost& axis1() const { return axis1_; }
    const InjectorScrollAxisPost& axis2() const { return axis2_; }
    const InjectorScrollAxisPost& axis3() const { return axis3_; }
    std::int64_t scrollCount() const { return scrollCount_; }
    bool isContinuous() const { return isContinuous_; }
    ScrollPhase phase() const { return phase_; }
    MomentumPhase momentumPhase() const { return momentumPhase_; }
    std::uint64_t segmentToken() const { return segmentToken_; }

    // Every axis component and the scroll count are zero: there is nothing to post.
    bool isZero() const { return axis1_.isZero() && axis2_.isZero() && axis3_.isZero() && scrollCount_ == 0; }

    bool operator==(const InjectorScrollMotionPost&) const = default;

private:
    std::uint8_t wheelCount_;
    ScrollUnit unit_;
    InputFlags flags_;
    InjectorScrollAxisPost axis1_;
    InjectorScrollAxisPost axis2_;
    InjectorScrollAxisPost axis3_;
    std::int64_t scrollCount_;
    bool isContinuous_;
    ScrollPhase phase_;
    MomentumPhase momentumPhase_;
    std::uint64_t segmentToken_;
};

// One queued motion post: the motion still to post for an anchor, what the anchor
// covers once it has been posted, and where it came from.
struct InjectorMotionPost {
    LeaseFenceIdentity fence;                       // fence of the snapshot or closure
    InputStateVersion inputStateVersion;            // the anchor the post belongs to
    MotionWatermark targetWatermark;                // sequence covered once posted
    InjectorPointerMotionPost pointer;
    std::optional<InjectorScrollMotionPost> scroll;  // absent when the anchor carries no scroll
    PointerInput targetPointerTotal;                // pointer total covered once posted
    std::optional<ScrollInput> targetScrollTotal;   // scroll total covered once posted
    bool closesAnchor = false;                      // made from a closure: posting it closes the anchor
    std::optional<TaggedInputEvent> reliableMarker;  // the pointer-barrier event riding on a closure post
    std::optional<ContinuousInstant> motionCreditExpiresAt;  // local expiry of the snapshot; absent for closures

    bool operator==(const InjectorMotionPost&) const = default;
};

}  // namespace veltrin
