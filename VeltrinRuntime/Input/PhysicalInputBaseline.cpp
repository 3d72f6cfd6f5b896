#include "VeltrinRuntime/Input/PhysicalInputBaseline.hpp"

#include "Toolkit/Hashing.hpp"

namespace veltrin {

std::string_view description(PhysicalInputLedgerError error) {
    switch (error) {
        case PhysicalInputLedgerError::remoteEpochRequiresNeutralState: return "remoteEpochRequiresNeutralState";
        case PhysicalInputLedgerError::invalidBaselineFlags: return "invalidBaselineFlags";
    }
    return "invalidBaselineFlags";
}

std::expected<PhysicalInputBaselineFence, InputModelError> PhysicalInputBaselineFence::make(
    std::uint64_t resourceGeneration, std::uint64_t tapGeneration, std::uint64_t callbackCutoff) {
    if (resourceGeneration == 0 || tapGeneration == 0) return std::unexpected(InputModelError::zeroIdentifier());
    return PhysicalInputBaselineFence(resourceGeneration, tapGeneration, callbackCutoff);
}

std::expected<PhysicalInputBaseline, PhysicalInputLedgerError> PhysicalInputBaseline::make(
    PhysicalInputBaselineFence fence, std::set<InputKeyCode> keysDown, std::set<MouseButtonNumber> buttonsDown,
    InputFlags flags) {
    if (!flags.isValid()) return std::unexpected(PhysicalInputLedgerError::invalidBaselineFlags);
    return PhysicalInputBaseline(fence, std::move(keysDown), std::move(buttonsDown), flags);
}

}  // namespace veltrin

std::size_t std::hash<veltrin::PhysicalInputBaselineFence>::operator()(
    const veltrin::PhysicalInputBaselineFence& f) const noexcept {
    return veltrin::hashValues(f.resourceGeneration(), f.tapGeneration(), f.callbackCutoff());
}
