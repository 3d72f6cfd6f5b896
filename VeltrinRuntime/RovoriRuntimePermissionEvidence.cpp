// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::refreshCurrentHostVolatileInputEvidence(std::optional<HostInputPermissionState>) {}

void RovoriRuntime::consultActiveHostPermissionEvidence(std::uint64_t, std::uint64_t) {}

void RovoriRuntime::consultActiveSatellitePermissionEvidence(std::uint64_t, std::uint64_t) {}

std::optional<SatelliteReadinessObservation> RovoriRuntime::makeSatelliteReadinessObservation(
    const LinkSessionContext&, ContinuousInstant) {
    return std::nullopt;
}

void RovoriRuntime::beginPreparationReadinessIfNeeded(const LinkSessionContext&, std::uint64_t) {}

void RovoriRuntime::preparationReadinessTick() {}

std::optional<ReadinessSequence> RovoriRuntime::endPreparationReadiness(std::optional<SessionID>) {
    return std::nullopt;
}

}  // namespace veltrin
