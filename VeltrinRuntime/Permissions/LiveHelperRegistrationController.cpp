#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/Permissions/LiveHelperRegistrationController.hpp"

#include <utility>

namespace veltrin {

LiveHelperRegistrationController::LiveHelperRegistrationController(std::shared_ptr<HelperRegistrationService> service)
    : service_(std::move(service)) {}

asio::awaitable<HelperRegistrationControlling::EnsureResult> LiveHelperRegistrationController::ensureRegistration() {
    const auto result = co_await service_->ensureRegistered(HelperRegistrationExecutionContext::gui);
    if (!result) co_return std::unexpected(result.error());
    co_return result->status;
}

asio::awaitable<HelperRegistrationControlling::ReplaceResult> LiveHelperRegistrationController::replaceRegisteredHelper(
    Drain drain) {
    co_return co_await service_->replaceRegisteredHelper(HelperRegistrationExecutionContext::gui, std::move(drain));
}

asio::awaitable<void> LiveHelperRegistrationController::cancelRegistrationOperation() {
    co_await service_->cancelCurrentOperation();
}

}  // namespace veltrin
