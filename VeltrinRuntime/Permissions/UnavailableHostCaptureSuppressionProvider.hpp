#pragma once

#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProviding.hpp"

namespace veltrin {

// Stands in where the capture probe is not wired: always pending, feature unavailable.
class UnavailableHostCaptureSuppressionProvider final : public HostCaptureSuppressionProviding {
public:
    asio::awaitable<InputCapabilityStatus> checkCaptureSuppression() override {
        co_return InputCapabilityStatus::pending(InputPermissionIssue::featureUnavailable);
    }
};

}  // namespace veltrin
