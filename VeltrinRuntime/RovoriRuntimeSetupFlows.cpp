// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::fenceCalibrationSession() {}

std::expected<void, RuntimeConfigurationError> RovoriRuntime::requireCurrentOnboardingDraft(
    const OnboardingDraft&) const {
    return std::unexpected(RuntimeConfigurationError::draftChanged);
}

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntime::persistOnboardingDraft(
    OnboardingDraft, OnboardingDraft expected, OnboardingEndpointUpdate) {
    co_return std::move(expected);
}

asio::awaitable<ActiveConfig> RovoriRuntime::invalidateActiveCalibrationDurably(ActiveConfig replacing) {
    co_return std::move(replacing);
}

bool RovoriRuntime::differsOnlyByAuthenticatedPin(const ActiveConfig&, const ActiveConfig&) const { return false; }

}  // namespace veltrin
