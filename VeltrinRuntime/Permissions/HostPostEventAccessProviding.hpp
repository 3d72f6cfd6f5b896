#pragma once

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"

namespace veltrin {

// Whether this process may post input events to the system. Called from any thread.
class HostPostEventAccessProviding {
public:
    virtual ~HostPostEventAccessProviding() = default;
    virtual asio::awaitable<InputCapabilityStatus> checkPostEventAccess(bool requestAccess) = 0;
};

}  // namespace veltrin
