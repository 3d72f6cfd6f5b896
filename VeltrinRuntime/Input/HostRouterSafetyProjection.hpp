#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/LeaseFenceIdentity.hpp"

namespace veltrin {

enum class HostRouterAbortReason : std::uint8_t {
    permitExpired = 1, invalidEvent, callbackQueueOverflow, holdQueueOverflow, identifierOverflow,
};

// The router's latched failure: the first one stays until the host settles.
struct HostRouterAbort {
    HostRouterAbortReason reason = HostRouterAbortReason::permitExpired;
    std::uint64_t resourceGeneration = 0;
    // The permit's fence when the router was routing remotely, else absent.
    std::optional<LeaseFenceIdentity> fence;

    bool operator==(const HostRouterAbort&) const = default;
};

// What the runtime and the control plane see of the router.
struct HostRouterSafetyProjection {
    std::uint64_t resourceGeneration = 0;
    bool ledgerNeutral = false;
    // A quarantine or an abort is in force, the ledger is neutral and nothing remains in
    // flight: no callback, barrier, pending route or held event.
    bool quarantineNeutral = false;
    bool shouldDeferVoluntaryChange = false;
    std::optional<HostRouterAbort> abort;
    std::int64_t callbackQueueCount = 0;
    std::int64_t callbackQueueBytes = 0;
    std::int64_t holdQueueCount = 0;
    std::int64_t holdQueueBytes = 0;

    bool operator==(const HostRouterSafetyProjection&) const = default;
};

}  // namespace veltrin
