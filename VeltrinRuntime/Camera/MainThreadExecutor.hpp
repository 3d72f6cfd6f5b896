#pragma once

#include <functional>
#include <thread>

namespace veltrin {

class RuntimeScheduler;

// The thread that owns the user interface, as the camera preview needs it: preview
// layers come off the screen only there, and a camera thread waits for that.
class MainThreadExecutor {
public:
    virtual ~MainThreadExecutor() = default;

    virtual bool isMainThread() const = 0;
    // Runs `work` on the main thread and returns once it has run. Must not be called on
    // the main thread, nor from a thread the main thread is waiting for.
    virtual void runAndWait(const std::function<void()>& work) = 0;
};

// The main thread reached through the runtime's scheduler (a zero-delay one-shot).
// Create it on the main thread, which it remembers; the scheduler must outlive it.
class SchedulerMainThreadExecutor final : public MainThreadExecutor {
public:
    explicit SchedulerMainThreadExecutor(RuntimeScheduler& scheduler);

    bool isMainThread() const override;
    void runAndWait(const std::function<void()>& work) override;

private:
    RuntimeScheduler& scheduler_;
    std::thread::id mainThread_;
};

}  // namespace veltrin
