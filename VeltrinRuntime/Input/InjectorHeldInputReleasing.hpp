#pragma once

#include <vector>

#include "LeaseModel/InputControl.hpp"

namespace veltrin {

// Releases on this computer's display, through a connection of the application's own, keys
// and buttons the helper may have left held when the connection to it was lost (it was killed
// or crashed): input comes back at once instead of at the next helper's start-up sweep.
class InjectorHeldInputReleasing {
public:
    virtual ~InjectorHeldInputReleasing() = default;
    // Called outside the client's locks, on the thread that reported the loss; bounded.
    virtual void release(const std::vector<InputControl>& controls) = 0;
};

}  // namespace veltrin
