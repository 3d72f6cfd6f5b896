#include "Platform/Systemd/DispatchHelperRegistrationTimeoutToken.hpp"

#include <utility>

namespace veltrin {

DispatchHelperRegistrationTimeoutToken::DispatchHelperRegistrationTimeoutToken(
    std::shared_ptr<std::atomic<bool>> cancelled, std::shared_ptr<SerialQueue::Timer> timer)
    : cancelled_(std::move(cancelled)), timer_(std::move(timer)) {}

void DispatchHelperRegistrationTimeoutToken::cancel() {
    cancelled_->store(true);
    if (timer_) timer_->cancel();
}

}  // namespace veltrin
