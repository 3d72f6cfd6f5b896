#pragma once

#include <memory>

#include "VeltrinRuntime/Permissions/HostPostEventAccessProviding.hpp"
#include "VeltrinRuntime/Permissions/PostEventAccessSystemProviding.hpp"

namespace veltrin {

// The host's post-event check over the system's answers: granted when already allowed, or
// when asking (if asked to) allows it; otherwise refused, naming a managed policy when the
// system reports one.
class LiveHostPostEventAccessProvider final : public HostPostEventAccessProviding {
public:
    explicit LiveHostPostEventAccessProvider(std::shared_ptr<PostEventAccessSystemProviding> system)
        : system_(std::move(system)) {}

    asio::awaitable<InputCapabilityStatus> checkPostEventAccess(bool requestAccess) override;
    // The same check, without suspending.
    InputCapabilityStatus checkNow(bool requestAccess);

private:
    std::shared_ptr<PostEventAccessSystemProviding> system_;
};

}  // namespace veltrin
