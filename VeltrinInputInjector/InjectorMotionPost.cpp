#include "VeltrinInputInjector/InjectorMotionPost.hpp"

#include <algorithm>
#include <utility>

namespace veltrin {

InjectorPointerMotionPost::InjectorPointerMotionPost(std::int64_t dx, std::int64_t dy, InputFlags flags,
                                                     std::vector<MouseButtonNumber> heldButtons)
    : dx_(dx), dy_(dy), flags_(flags), heldButtons_(std::move(heldButtons)) {
    std::sort(heldButtons_.begin(), heldButtons_.end());
}

InjectorScrollMotionPost::InjectorScrollMotionPost(ScrollUnit unit, InputFlags flags, InjectorScrollAxisPost axis1,
                                                   InjectorScrollAxisPost axis2, InjectorScrollAxisPost axis3,
                                                   std::int64_t scrollCount, bool isContinuous, ScrollPhase phase,
                                                   MomentumPhase momentumPhase, std::uint64_t segmentToken)
    : wheelCount_(!axis3.isZero() ? 3 : !axis2.isZero() ? 2 : 1),
      unit_(unit),
      flags_(flags),
      axis1_(axis1),
      axis2_(axis2),
      axis3_(axis3),
      scrollCount_(scrollCount),
      isContinuous_(isContinuous),
      phase_(phase),
      momentumPhase_(momentumPhase),
      segmentToken_(segmentToken) {}

}  // namespace veltrin
