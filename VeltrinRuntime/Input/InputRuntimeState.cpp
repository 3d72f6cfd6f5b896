#include "VeltrinRuntime/Input/InputRuntimeState.hpp"

#include <utility>

namespace veltrin {

std::optional<SafetyReason> safetyReasonOf(const InputTransferState& state) {
    using S = InputTransferState;
    return std::visit(
        [](const auto& s) -> std::optional<SafetyReason> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::RevokingSatellite> || std::is_same_v<T, S::FailingBackSatellite> ||
                          std::is_same_v<T, S::EmergencyFailback> || std::is_same_v<T, S::PausedHost>) {
                return s.reason;
            } else {
                return std::nullopt;
            }
        },
        state.value);
}

InputRuntimeState::InputRuntimeState(InputMode mode, LeaseOwner desiredOwner, std::optional<LeaseOwner> effectiveOwner,
                                     InputTransferState transferState, InputRoutingMode routing,
                                     InputReadinessProjection hostReadiness,
                                     InputReadinessProjection satelliteReadiness,
                                     std::optional<SafetyReason> safetyReason, bool cleanupUncertain)
    : mode(mode), desiredOwner(desiredOwner), effectiveOwner(effectiveOwner), transferState(std::move(transferState)),
      routing(routing), hostReadiness(std::move(hostReadiness)), satelliteReadiness(std::move(satelliteReadiness)),
      safetyReason(safetyReason), cleanupUncertain(cleanupUncertain) {}

InputRuntimeState::InputRuntimeState(InputMode mode, const InputAuthorityMachine& authority,
                                     InputReadinessProjection hostReadiness,
                                     InputReadinessProjection satelliteReadiness, bool cleanupUncertain)
    : InputRuntimeState(mode, authority.desiredOwner(), authority.effectiveOwner(), authority.state(),
                        authority.routing(), std::move(hostReadiness), std::move(satelliteReadiness),
                        safetyReasonOf(authority.state()), cleanupUncertain) {}

InputRuntimeState InputRuntimeState::initial() {
    return InputRuntimeState(InputMode::rovori, LeaseOwner::host, LeaseOwner::host, InputTransferState::stableHost(),
                             InputRoutingMode::hostPassThrough, InputReadinessProjection::unavailable(),
                             InputReadinessProjection::unavailable(), std::nullopt, false);
}

}  // namespace veltrin
