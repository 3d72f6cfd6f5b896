#pragma once

#include "VeltrinRuntime/Permissions/HostPostEventAccessProviding.hpp"

namespace veltrin {

// Stands in where post-event access is not wired: always pending, feature unavailable.
class UnavailableHostPostEventAccessProvider final : public HostPostEventAccessProviding {
public:
    asio::awaitable<InputCapabilityStatus> checkPostEventAccess(bool) override {
        co_return InputCapabilityStatus::pending(InputPermissionIssue::featureUnavailable);
    }
};

}  // namespace veltrin
