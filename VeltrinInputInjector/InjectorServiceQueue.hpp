#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// The serial queue the request service runs its steps on: blocks run one at a
// time, in the order they were submitted.
class InjectorServiceQueue {
public:
    virtual ~InjectorServiceQueue() = default;
    // Enqueues and returns at once; a queue that has shut down drops the block.
    virtual void async(std::function<void()> block) = 0;
    // The same, except that a queue may run the block at once on the calling
    // thread while nothing is running or waiting on it; it is still the queue's
    // next block, and blocks submitted meanwhile run after it, in order. Returns
    // once the block ran or was enqueued. This one enqueues.
    virtual void asyncOrRunHere(std::function<void()> block) { async(std::move(block)); }
};

// The production queue: a SerialQueue of its own, labelled by role. An idle queue
// lends asyncOrRunHere() its turn, so a block submitted then does not wait for the
// queue's thread to wake.
class SerialInjectorServiceQueue final : public InjectorServiceQueue {
public:
    explicit SerialInjectorServiceQueue(std::string label);
    void async(std::function<void()> block) override;
    void asyncOrRunHere(std::function<void()> block) override;
    // Stops the thread after the block under way; later blocks are dropped, also
    // those asyncOrRunHere() is given.
    void shutdown();

    struct Turns;

private:
    SerialQueue queue_;
    std::shared_ptr<Turns> turns_;
};

}  // namespace veltrin
