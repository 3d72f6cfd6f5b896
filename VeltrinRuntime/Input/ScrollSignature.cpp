#include "VeltrinRuntime/Input/ScrollSignature.hpp"

namespace veltrin {

ScrollSignature ScrollSignature::of(const ScrollInput& scroll) {
    return ScrollSignature{scroll.unit(),  scroll.flags(),         scroll.isContinuous(),
                           scroll.phase(), scroll.momentumPhase(), scroll.segmentToken()};
}

}  // namespace veltrin
