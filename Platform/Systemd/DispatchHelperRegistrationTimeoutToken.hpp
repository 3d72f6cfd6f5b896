#pragma once

#include <atomic>
#include <memory>

#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationTimeoutScheduling.hpp"

namespace veltrin {

// One scheduled time-out. `cancel()`, from any thread, keeps the action from running unless
// it is already running; the queue's timer is stopped too.
class DispatchHelperRegistrationTimeoutToken final : public HelperRegistrationTimeoutToken {
public:
    DispatchHelperRegistrationTimeoutToken(std::shared_ptr<std::atomic<bool>> cancelled,
                                           std::shared_ptr<SerialQueue::Timer> timer);

    void cancel() override;
    bool isCancelled() const { return cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::shared_ptr<SerialQueue::Timer> timer_;
};

}  // namespace veltrin
