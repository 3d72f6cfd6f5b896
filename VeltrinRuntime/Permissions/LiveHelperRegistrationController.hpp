#pragma once

#include <memory>

#include "VeltrinRuntime/Permissions/HelperRegistrationControlling.hpp"

namespace veltrin {

// The registration service, for a caller that may change the registration (`gui`).
class LiveHelperRegistrationController final : public HelperRegistrationControlling {
public:
    explicit LiveHelperRegistrationController(std::shared_ptr<HelperRegistrationService> service);

    asio::awaitable<EnsureResult> ensureRegistration() override;
    asio::awaitable<ReplaceResult> replaceRegisteredHelper(Drain drain) override;
    asio::awaitable<void> cancelRegistrationOperation() override;

private:
    std::shared_ptr<HelperRegistrationService> service_;
};

}  // namespace veltrin
