#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin::test_support {

// Runs what is due on the manual main executor, without moving its time, until `done`
// holds; work on other threads (the detached pool, worker queues) gets real time to
// finish. False when it did not within a generous bound.
inline bool runDueUntil(ManualRuntimeScheduler& scheduler, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        scheduler.runDue();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace veltrin::test_support
