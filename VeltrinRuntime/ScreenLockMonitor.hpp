#pragma once

#include <functional>

#include "VeltrinRuntime/ScreenLockCause.hpp"

namespace veltrin {

// Tells the runtime when the screen locks and unlocks.
class ScreenLockMonitor {
public:
    virtual ~ScreenLockMonitor() = default;

    // `onChange` (the cause while locked, none once unlocked) runs on the main executor.
    virtual void start(std::function<void(ScreenLockState lock)> onChange) = 0;
    virtual void stop() = 0;
};

}  // namespace veltrin
