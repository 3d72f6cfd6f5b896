#pragma once

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Permissions/InputControlPreparationRequest.hpp"
#include "VeltrinRuntime/Permissions/PreparingControlOutcome.hpp"
#include "VeltrinRuntime/Permissions/RoleInputPermissionState.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// The runtime's one entry point to input permissions: checking the local role's, invalidating
// running checks and cached evidence, dropping the helper connection after input authority
// closed, and preparing control mode.
class InputPermissionServicing {
public:
    virtual ~InputPermissionServicing() = default;
    virtual asio::awaitable<RoleInputPermissionState> check(RuntimeRole role, bool requestAccess) = 0;
    virtual asio::awaitable<void> invalidate() = 0;
    virtual asio::awaitable<void> disconnectAfterAuthorityClosed() { co_return; }
    virtual asio::awaitable<PreparingControlOutcome> prepareControl(InputControlPreparationRequest expected) = 0;
};

}  // namespace veltrin
