#pragma once

#include <asio/awaitable.hpp>

#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"

namespace veltrin {

// Whether the host's event tap really withholds captured input. Called from any thread.
class HostCaptureSuppressionProviding {
public:
    virtual ~HostCaptureSuppressionProviding() = default;
    virtual asio::awaitable<InputCapabilityStatus> checkCaptureSuppression() = 0;
};

}  // namespace veltrin
