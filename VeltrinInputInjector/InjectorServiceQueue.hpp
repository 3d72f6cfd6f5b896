#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// The serial queue the request service runs its steps on: blocks run one at a
// time, in the order they were submitted, on a thread of the queue's own.
class InjectorServiceQueue {
public:
    virtual ~InjectorServiceQueue() = default;
    // Enqueues and returns at once; a queue that has shut down drops the block.
    virtual void async(std::function<void()> block) = 0;
};

// The production queue: a SerialQueue of its own, labelled by role.
class SerialInjectorServiceQueue final : public InjectorServiceQueue {
public:
    explicit SerialInjectorServiceQueue(std::string label) : queue_(std::move(label)) {}
    void async(std::function<void()> block) override { queue_.async(std::move(block)); }
    // Stops the thread after the block under way; later blocks are dropped.
    void shutdown() { queue_.shutdown(); }

private:
    SerialQueue queue_;
};

}  // namespace veltrin
