#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Toolkit/ApplicationIdentifiers.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationTimeoutScheduling.hpp"

namespace veltrin {

// The registration service's time-outs, run on a serial queue of their own. A delay that is
// not a finite number of seconds at or above zero runs the action at once (on the queue).
class SerialQueueHelperRegistrationTimeoutScheduler final : public HelperRegistrationTimeoutScheduling {
public:
    static constexpr const char* liveQueueLabel = VELTRIN_HELPER_BUNDLE_IDENTIFIER ".registration-timeouts";

    explicit SerialQueueHelperRegistrationTimeoutScheduler(std::string queueLabel = liveQueueLabel);

    std::shared_ptr<HelperRegistrationTimeoutToken> schedule(double delaySeconds,
                                                             std::function<void()> action) override;

    const SerialQueue& queue() const { return *queue_; }

private:
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace veltrin
