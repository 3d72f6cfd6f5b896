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
    // Called on the thread that reported the loss, under the client's event lock (never its
    // state lock): it returns at once and leaves the posting, which may wait on the display
    // server, to a thread of its own.
    virtual void release(const std::vector<InputControl>& controls) = 0;
};

}  // namespace veltrin
