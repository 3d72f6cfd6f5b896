#pragma once

#include <functional>

#include "LeaseModel/ContinuousInstant.hpp"

namespace veltrin {

// Dead-man deadline of the armed lease. The callback runs, on a thread of the
// watchdog's choosing, once the deadline has been reached; a later arm or cancel
// replaces the pending arming. The core calls both operations under its own lock,
// so neither may call the callback synchronously; the core tolerates a callback
// that comes early, late or after a cancel.
class InjectorWatchdog {
public:
    using Callback = std::function<void()>;

    virtual ~InjectorWatchdog() = default;
    virtual void arm(ContinuousInstant deadline, Callback callback) = 0;
    virtual void cancel() = 0;
};

}  // namespace veltrin
