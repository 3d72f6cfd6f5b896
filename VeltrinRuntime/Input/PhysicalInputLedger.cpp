#include "VeltrinRuntime/Input/PhysicalInputLedger.hpp"

#include <type_traits>
#include <variant>

namespace veltrin {

namespace {

InputFlags flagsOf(const InputEvent& event) {
    return std::visit(
        [](const auto& e) -> InputFlags {
            if constexpr (std::is_same_v<std::decay_t<decltype(e.payload)>, MouseButtonInput> ||
                          std::is_same_v<std::decay_t<decltype(e.payload)>, ScrollInput>) {
                return e.payload.flags();
            } else {
                return e.payload.flags;
            }
        },
        event.value);
}

}  // namespace

std::expected<InputStateVersion, InputModelError> PhysicalInputLedger::observe(const InputEvent& event) {
    if (auto valid = event.validateSemantics(); !valid) return std::unexpected(valid.error());
    InputStateVersion version = state_.inputStateVersion;
    if (event.changesReliableState()) {
        auto next = version.incremented();
        if (!next) return std::unexpected(next.error());
        version = *next;
    }

    state_.inputStateVersion = version;
    state_.flags = flagsOf(event);
    std::visit(
        [this](const auto& e) {
            using Case = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Case, InputEvent::KeyDown>) {
                state_.keysDown.insert(e.payload.keyCode);
                if (e.payload.isAutorepeat) {
                    state_.autorepeatingKeys.insert(e.payload.keyCode);
                } else {
                    state_.autorepeatingKeys.erase(e.payload.keyCode);
                }
            } else if constexpr (std::is_same_v<Case, InputEvent::KeyUp>) {
                keyReleased(e.payload.keyCode);
            } else if constexpr (std::is_same_v<Case, InputEvent::FlagsChanged>) {
                if (e.payload.isDown) {
                    state_.keysDown.insert(e.payload.keyCode);
                } else {
                    keyReleased(e.payload.keyCode);
                }
            } else if constexpr (std::is_same_v<Case, InputEvent::MouseButtonDown>) {
                state_.buttonsDown.insert(e.payload.button());
            } else if constexpr (std::is_same_v<Case, InputEvent::MouseButtonUp>) {
                state_.buttonsDown.erase(e.payload.button());
                baselineButtonsAwaitingUp_.erase(e.payload.button());
            } else if constexpr (std::is_same_v<Case, InputEvent::ScrollDelta> ||
                                 std::is_same_v<Case, InputEvent::ScrollBoundary>) {
                updateScrollSegments(e.payload);
            }
        },
        event.value);
    baselineFlagsAwaitingClear_ =
        InputFlags{baselineFlagsAwaitingClear_.rawValue & state_.flags.rawValue & physicalModifierFlags};
    return version;
}

void PhysicalInputLedger::keyReleased(InputKeyCode code) {
    state_.keysDown.erase(code);
    state_.autorepeatingKeys.erase(code);
    baselineKeysAwaitingUp_.erase(code);
}

void PhysicalInputLedger::updateScrollSegments(const ScrollInput& scroll) {
    auto& open = state_.openScrollSegments;
    const std::uint64_t token = scroll.segmentToken();
    if (!scroll.isContinuous() && scroll.boundaryReason() == ScrollBoundaryReason::propertiesChanged) {
        open.clear();
        return;
    }
    const ScrollPhase phase = scroll.phase();
    const MomentumPhase momentum = scroll.momentumPhase();
    switch (phase) {
        case ScrollPhase::began:
        case ScrollPhase::changed:
        case ScrollPhase::mayBegin: open.insert(token); break;
        case ScrollPhase::cancelled: open.erase(token); break;
        case ScrollPhase::ended:
            if (momentum != MomentumPhase::began && momentum != MomentumPhase::changed) open.erase(token);
            break;
        case ScrollPhase::none: break;
    }
    switch (momentum) {
        case MomentumPhase::began:
        case MomentumPhase::changed: open.insert(token); break;
        case MomentumPhase::ended:
            if (phase == ScrollPhase::ended || phase == ScrollPhase::none) open.erase(token);
            break;
        case MomentumPhase::none: break;
    }
}

void PhysicalInputLedger::installBaseline(const PhysicalInputBaseline& baseline) {
    state_.baselineFence = baseline.fence();
    state_.keysDown = baseline.keysDown();
    state_.buttonsDown = baseline.buttonsDown();
    state_.autorepeatingKeys.clear();
    state_.openScrollSegments.clear();
    state_.flags = baseline.flags();

    // What an earlier tap run awaited was released, if at all, while no tap saw it: this
    // run's own reading of the devices replaces it.
    if (awaitingTapGeneration_ != baseline.fence().tapGeneration()) {
        baselineKeysAwaitingUp_.clear();
        baselineButtonsAwaitingUp_.clear();
        baselineFlagsAwaitingClear_ = InputFlags{};
        awaitingTapGeneration_ = baseline.fence().tapGeneration();
    }
    baselineKeysAwaitingUp_.insert(baseline.keysDown().begin(), baseline.keysDown().end());
    baselineButtonsAwaitingUp_.insert(baseline.buttonsDown().begin(), baseline.buttonsDown().end());
    const std::uint64_t heldModifiers = baseline.flags().rawValue & physicalModifierFlags;
    baselineFlagsAwaitingClear_ = InputFlags{baselineFlagsAwaitingClear_.rawValue | heldModifiers};

    const bool baselineNeutral = baseline.keysDown().empty() && baseline.buttonsDown().empty() && heldModifiers == 0;
    const bool nothingAwaited = baselineKeysAwaitingUp_.empty() && baselineButtonsAwaitingUp_.empty() &&
                                baselineFlagsAwaitingClear_.rawValue == 0;
    state_.requiresFreshNeutralBaseline = !(baselineNeutral && nothingAwaited);
}

void PhysicalInputLedger::invalidateBaseline() {
    state_.baselineFence.reset();
    state_.requiresFreshNeutralBaseline = true;
}

std::expected<void, PhysicalInputLedgerError> PhysicalInputLedger::beginRemoteEpoch() {
    if (!isNeutral() || state_.quarantineGeneration) {
        return std::unexpected(PhysicalInputLedgerError::remoteEpochRequiresNeutralState);
    }
    state_.inputStateVersion = InputStateVersion(0);
    return {};
}

std::expected<void, InputModelError> PhysicalInputLedger::beginQuarantine(std::uint64_t resourceGeneration) {
    if (resourceGeneration == 0) return std::unexpected(InputModelError::zeroIdentifier());
    state_.quarantineGeneration = resourceGeneration;
    return {};
}

bool PhysicalInputLedger::endQuarantineIfNeutral(std::uint64_t resourceGeneration) {
    if (state_.quarantineGeneration != resourceGeneration || !isNeutral()) return false;
    state_.quarantineGeneration.reset();
    return true;
}

}  // namespace veltrin
