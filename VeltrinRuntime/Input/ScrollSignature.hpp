#pragma once

#include <cstdint>

#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/ScrollInput.hpp"

namespace veltrin {

// What every scroll of one motion anchor must share: everything but the amounts.
struct ScrollSignature {
    ScrollUnit unit;
    InputFlags flags;
    bool isContinuous;
    ScrollPhase phase;
    MomentumPhase momentumPhase;
    std::uint64_t segmentToken;

    static ScrollSignature of(const ScrollInput& scroll);

    bool operator==(const ScrollSignature&) const = default;
};

}  // namespace veltrin
