#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"

#include <future>

#include "VeltrinRuntime/RuntimeScheduler.hpp"

namespace veltrin {

SchedulerMainThreadExecutor::SchedulerMainThreadExecutor(RuntimeScheduler& scheduler)
    : scheduler_(scheduler), mainThread_(std::this_thread::get_id()) {}

bool SchedulerMainThreadExecutor::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void SchedulerMainThreadExecutor::runAndWait(const std::function<void()>& work) {
    if (isMainThread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    auto token = scheduler_.scheduleOnce(0, [&work, &done] {
        work();
        done.set_value();
    });
    finished.wait();
}

}  // namespace veltrin
