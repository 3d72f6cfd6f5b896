// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<PreparingControlOutcome> RovoriRuntime::prepareInputControl(OnboardingDraft) {
    co_return PreparingControlOutcome::featureDisabled();
}

asio::awaitable<void> RovoriRuntime::checkInputPermissions(bool) { co_return; }

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntime::acknowledgeInputPermissionOnboarding(
    OnboardingDraft expectedDraft) {
    co_return std::move(expectedDraft);
}

}  // namespace veltrin
