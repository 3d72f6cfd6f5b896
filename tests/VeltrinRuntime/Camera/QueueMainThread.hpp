#pragma once

#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"

namespace veltrin::test {

// A stand-in main thread for tests: a serial queue of its own.
class QueueMainThread final : public MainThreadExecutor {
public:
    QueueMainThread() : queue_("test.main") {}
    bool isMainThread() const override { return queue_.isCurrent(); }
    void runAndWait(const std::function<void()>& work) override { queue_.sync(work); }
    SerialQueue& queue() { return queue_; }

private:
    SerialQueue queue_;
};

}  // namespace veltrin::test
