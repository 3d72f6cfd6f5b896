// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntime::setAutomaticInputControlEnabled(bool) {
    co_return std::unexpected(ManualInputControlError::controlUnavailable);
}

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntime::requestInputOwner(LeaseOwner) {
    co_return std::unexpected(ManualInputControlError::controlUnavailable);
}

asio::awaitable<void> RovoriRuntime::triggerInputPanic() { co_return; }

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntime::rearmInputAfterPanic() {
    co_return std::unexpected(ManualInputControlError::controlUnavailable);
}

void RovoriRuntime::handleAutomaticInputDecision(const ArbiterDecision&, bool) {}

void RovoriRuntime::requestAutomaticInputOwner(LeaseOwner) {}

void RovoriRuntime::pauseAutomaticInputForSafety(SafetyReason) {}

bool RovoriRuntime::automaticInputArmingRequirementsAreHealthy(const LinkSessionContext&, ContinuousInstant) const {
    return false;
}

std::expected<void, ManualInputControlError> RovoriRuntime::performInputOwnerRequest(LeaseOwner) {
    return std::unexpected(ManualInputControlError::controlUnavailable);
}

bool RovoriRuntime::applyPanicLatch(const LinkSessionContext&, std::uint64_t,
                                    const std::shared_ptr<RuntimeInputHotPath>&) {
    return false;
}

}  // namespace veltrin
