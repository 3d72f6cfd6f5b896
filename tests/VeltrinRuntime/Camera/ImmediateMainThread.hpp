#pragma once

#include <functional>
#include <thread>

#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"

namespace veltrin::test {

// A stand-in main thread that is every thread: work runs at once where it is asked for.
class ImmediateMainThread final : public MainThreadExecutor {
public:
    bool isMainThread() const override { return true; }
    void runAndWait(const std::function<void()>& work) override { work(); }
};

// A stand-in main thread that is the thread that made it (a view test's or a benchmark's);
// work runs at once on the calling thread.
class CurrentThreadMain final : public MainThreadExecutor {
public:
    bool isMainThread() const override { return std::this_thread::get_id() == id_; }
    void runAndWait(const std::function<void()>& work) override { work(); }

private:
    std::thread::id id_ = std::this_thread::get_id();
};

}  // namespace veltrin::test
