#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Toolkit/ThreadPriorityRaising.hpp"

namespace veltrin::test_support {

// Remembers each thread it was asked to raise and refuses, as a machine without RealtimeKit and
// with no real-time limit does, unless told to grant.
class RecordingThreadPriority final : public ThreadPriorityRaising {
public:
    ThreadID currentThread() const override { return ::gettid(); }

    std::expected<ThreadPriorityGrant, ThreadPriorityRefusal> raise(ThreadID thread, ThreadPriorityKind kind) override {
        std::lock_guard lock(mutex_);
        raised_.push_back(thread);
        kinds_.push_back(kind);
        changed_.notify_all();
        if (grants_) return ThreadPriorityGrant{ThreadPriorityGrantSource::realtimeKit, 8};
        return std::unexpected(ThreadPriorityRefusal{"org.freedesktop.DBus.Error.ServiceUnknown",
                                                     "SCHED_RR 8 refused (RLIMIT_RTPRIO 0): Operation not permitted"});
    }

    std::uint64_t demotions() const override { return demotions_.load(); }
    std::string lastOverrun() const override { return "VeltrinLinkQueue, thread 4321"; }

    // As the kernel's signal does when a raised thread runs past its bound.
    void demote() { demotions_.fetch_add(1); }
    void grant() {
        std::lock_guard lock(mutex_);
        grants_ = true;
    }
    std::vector<ThreadID> raised() const {
        std::lock_guard lock(mutex_);
        return raised_;
    }
    std::vector<ThreadPriorityKind> kinds() const {
        std::lock_guard lock(mutex_);
        return kinds_;
    }
    // Waits up to 5 s for `thread` to have been asked for.
    bool waitForAsk(ThreadID thread) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const ThreadID asked : raised_) {
                if (asked == thread) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ThreadID> raised_;
    std::vector<ThreadPriorityKind> kinds_;
    bool grants_ = false;
    std::atomic<std::uint64_t> demotions_{0};
};

}  // namespace veltrin::test_support
