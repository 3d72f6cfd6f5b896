#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "VeltrinRuntime/Input/EventTapCallbackContext.hpp"

namespace veltrin {

// The platform side of the event tap: creating it, its thread and its loop.
class EventTapBackend {
public:
    // Called once, when the tap of `generation` runs (`installed` true) or failed to install.
    using Completion = std::function<void(std::uint64_t generation, bool installed)>;
    // Called once after an installed tap's loop ended; `expected`: the owner asked for it.
    using Termination = std::function<void(std::uint64_t generation, bool expected)>;

    virtual ~EventTapBackend() = default;
    virtual void start(std::uint64_t generation, std::shared_ptr<EventTapCallbackContext> context,
                       Completion completion, Termination termination) = 0;
    // Cancels the tap of that generation; a generation without a tap is ignored.
    virtual void stop(std::uint64_t generation) = 0;
};

}  // namespace veltrin
