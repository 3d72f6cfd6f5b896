#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"

namespace veltrin {

// What a matched panic shortcut produces: when the key-down was captured, the router
// resource generation of the panic return guard, and the lease fence input was routed
// under (or the return fence already recorded); no fence when input was never remote.
struct PanicTrigger {
    ContinuousInstant capturedAt;
    std::uint64_t resourceGeneration = 0;
    std::optional<LeaseFenceIdentity> fence;

    bool operator==(const PanicTrigger&) const = default;
};

}  // namespace veltrin
