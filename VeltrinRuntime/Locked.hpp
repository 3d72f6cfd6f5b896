#pragma once

#include <mutex>
#include <utility>

namespace veltrin {

// A value guarded by its own mutex, for the few values the main executor shares with
// resource callbacks. Every access copies under the mutex.
template <typename Value>
class Locked {
public:
    explicit Locked(Value value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    Value get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(Value value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    Value value_;
};

}  // namespace veltrin
