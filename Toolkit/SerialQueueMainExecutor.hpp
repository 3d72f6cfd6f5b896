#pragma once

#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// The main executor on a SerialQueue (the headless launcher's, and the benchmarks').
// The queue must outlive this adapter and every timer it schedules.
class SerialQueueMainExecutor final : public MainExecutor {
public:
    explicit SerialQueueMainExecutor(SerialQueue& queue) : queue_(queue) {}
    ~SerialQueueMainExecutor() override { retire(); }

    void async(std::function<void()> work) override;
    bool isCurrent() const override;
    std::shared_ptr<MainExecutorTimer> scheduleAfter(std::chrono::nanoseconds delay,
                                                     std::function<void()> handler) override;

private:
    SerialQueue& queue_;
};

}  // namespace veltrin
