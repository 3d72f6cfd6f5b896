#pragma once

#include <functional>
#include <memory>

namespace veltrin {

class HelperRegistrationTimeoutToken {
public:
    virtual ~HelperRegistrationTimeoutToken() = default;
    virtual void cancel() = 0;
};

// Runs an action once after a delay in seconds, unless its token is cancelled first.
class HelperRegistrationTimeoutScheduling {
public:
    virtual ~HelperRegistrationTimeoutScheduling() = default;
    virtual std::shared_ptr<HelperRegistrationTimeoutToken> schedule(double delaySeconds,
                                                                     std::function<void()> action) = 0;
};

}  // namespace veltrin
