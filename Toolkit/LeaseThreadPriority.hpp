#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Toolkit/RateLimitedLog.hpp"
#include "Toolkit/ThreadPriorityRaising.hpp"

namespace veltrin {

// Asks for a raised priority for each thread that keeps the lease's time or carries the keys
// (real-time), or that analyses the camera's frames or runs the window and the lease's clock
// with it (interactive), when it first does so. The ask itself blocks, so it runs off the asking
// thread. A refusal writes one line for this asker's life and changes nothing else: the thread
// keeps its pace as well as ordinary priority lets it. A thread that ended before its ask was
// made refuses nothing and writes no line.
// Once the raiser has put its threads back to ordinary priority (one ran past its bound), the
// next noticeDemotions() writes one line and forgets every thread asked, so each asks again at
// its next askForThisThread(). Safe from any thread.
class LeaseThreadPriority {
public:
    // Runs one blocking ask away from the thread that asks.
    using OffThread = std::function<void(std::function<void()>)>;

    // What the raised threads do, for the refusal's line: the lease's time and the keys, or the
    // camera's analysis.
    enum class Work : std::uint8_t { lease, camera };

    // No raiser: asks for nothing. No `offThread`: the shared detached pool. No `work`: the lease
    // for real-time threads, the camera for interactive ones.
    LeaseThreadPriority(std::shared_ptr<ThreadPriorityRaising> raiser, std::shared_ptr<RateLimitedLog> log,
                        OffThread offThread = {}, ThreadPriorityKind kind = ThreadPriorityKind::realtime,
                        std::optional<Work> work = std::nullopt);

    // `role` names what the calling thread does, for the log. Cheap once the thread was asked:
    // callers ask each time the thread does its work, so an ask forgotten is soon made again.
    void askForThisThread(std::string_view role);
    // Called where the work repeats (each lease step, each renewal): when the raiser put its
    // threads back since the last call, writes one line and forgets every thread asked. One
    // load and compare when nothing changed.
    void noticeDemotions();

private:
    struct Shared {
        std::shared_ptr<ThreadPriorityRaising> raiser;
        std::shared_ptr<RateLimitedLog> log;
        ThreadPriorityKind kind = ThreadPriorityKind::realtime;
        Work work = Work::lease;
        std::mutex mutex;
        bool refusalLogged = false;
    };

    std::shared_ptr<Shared> shared_;
    OffThread offThread_;
    // Tells this instance, and each of its lives between demotions, apart in each thread's
    // memory of having asked: a new one makes every thread ask again.
    std::atomic<std::uint64_t> serial_;
    // The raiser's demotions this asker has answered.
    std::atomic<std::uint64_t> demotionsSeen_{0};
    std::mutex mutex_;
    std::unordered_set<ThreadPriorityRaising::ThreadID> asked_;
};

}  // namespace veltrin
