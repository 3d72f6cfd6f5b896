#pragma once

#include <functional>

namespace veltrin {

// Tells the runtime when the screen locks and unlocks.
class ScreenLockMonitor {
public:
    virtual ~ScreenLockMonitor() = default;

    // `onChange` (locked: true) runs on the main executor.
    virtual void start(std::function<void(bool locked)> onChange) = 0;
    virtual void stop() = 0;
};

}  // namespace veltrin
