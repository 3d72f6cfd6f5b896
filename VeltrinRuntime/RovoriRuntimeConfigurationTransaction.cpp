// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>

// Every change of the configuration in force or of the onboarding draft runs as one
// transaction on the main executor: its guard, `configurationMutationInFlight` set before
// anything suspends, the quiesce below, the operation's optional permission reset and network
// drain, one store requirement on the detached pool, and the result applied only while the
// transaction is current (its generation unchanged and not stopping). The flag is cleared
// last on every way out; the quiesce is never undone.

namespace veltrin {

std::uint64_t RovoriRuntimeCore::quiesceForConfigurationChange() {
    automaticInputControlState = AutomaticInputControlState::off;
    closeInputControlPlane(SafetyReason::userRequest, "the configuration changes");
    fenceCalibrationSession();
    ++journalLoadGeneration;  // wraps
    measurementActivationPending = false;
    cancelRemoteHealthExpiry();
    return ++configurationTransitionGeneration;  // wraps
}

bool RovoriRuntimeCore::configurationTransitionIsCurrent(std::uint64_t generation) const {
    return configurationTransitionGeneration == generation && mode_.kind() != RuntimeMode::Case::stopping;
}

std::string RovoriRuntimeCore::configurationFailureText(std::string_view prefix, const ConfigurationError& error) {
    return std::string(prefix) + describe(error);
}

void RovoriRuntimeCore::recordConfigurationFailure(std::string_view prefix, const ConfigurationError& error) {
    lastError = RuntimeError::configurationFailed(configurationFailureText(prefix, error));
}

void RovoriRuntimeCore::clearConfigurationFailure() {
    // The notice of a pairing discarded at start-up goes with the first change that succeeds, as a failure does.
    if (lastError && (lastError->kind() == RuntimeError::Case::configurationFailed ||
                      lastError->kind() == RuntimeError::Case::pairingDiscarded))
        lastError.reset();
}

std::expected<void, RuntimeConfigurationError> RovoriRuntimeCore::requireCurrentOnboardingDraft(
    const OnboardingDraft& expected) const {
    // One error for every failed condition: the caller acted on a draft that is no longer the
    // one being edited, or on none that may be edited now.
    if (mode_.kind() == RuntimeMode::Case::stopping || forgetting || configurationMutationInFlight) {
        return std::unexpected(RuntimeConfigurationError::draftChanged);
    }
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (!onboarding || onboarding->draft != expected) return std::unexpected(RuntimeConfigurationError::draftChanged);
    return {};
}

}  // namespace veltrin
