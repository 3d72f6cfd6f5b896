#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace veltrin::testing {

// Collects values handed over on other threads (link queues) and lets a test wait
// for them.
template <typename T>
class Recorder {
public:
    void add(T value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
    }

    std::function<void(T)> sink() {
        return [this](T value) { add(std::move(value)); };
    }

    std::vector<T> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

    // Waits until `predicate(values)` holds; false after `timeout`.
    bool waitFor(const std::function<bool(const std::vector<T>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(values_); });
    }
    // Waits until at least `count` values arrived.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitFor([count](const std::vector<T>& v) { return v.size() >= count; }, timeout);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

// A millisecond clock that moves only when the test moves it.
class ManualMilliseconds {
public:
    explicit ManualMilliseconds(double start = 1000) : now_(start) {}
    double now() {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(double ms) {
        std::lock_guard lock(mutex_);
        now_ += ms;
    }
    std::function<double()> clock() {
        return [this] { return now(); };
    }

private:
    std::mutex mutex_;
    double now_;
};

}  // namespace veltrin::testing
