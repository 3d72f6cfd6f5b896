#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Input/HelperRegistrationFailure.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationService.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationStatus.hpp"

namespace veltrin {

// What the satellite permission provider asks of the helper's registration.
class HelperRegistrationControlling {
public:
    using EnsureResult = std::expected<HelperRegistrationStatus, HelperRegistrationFailure>;
    using ReplaceResult = HelperRegistrationService::RegistrationResult;
    using Drain = HelperRegistrationService::DrainBeforeReplacement;

    virtual ~HelperRegistrationControlling() = default;
    // The agent's status, registering it first when it is not registered or not found.
    virtual asio::awaitable<EnsureResult> ensureRegistration() = 0;
    // Replaces the registered helper after `drain` has answered true.
    virtual asio::awaitable<ReplaceResult> replaceRegisteredHelper(Drain drain) = 0;
    // Marks a running operation cancelled and resolves its unregistration wait.
    virtual asio::awaitable<void> cancelRegistrationOperation() = 0;
};

}  // namespace veltrin
