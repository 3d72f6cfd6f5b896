#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace veltrin {

// How a thread came to run at real-time priority.
enum class ThreadPriorityGrantSource : std::uint8_t { realtimeKit, userLimit };

struct ThreadPriorityGrant {
    ThreadPriorityGrantSource source = ThreadPriorityGrantSource::realtimeKit;
    int priority = 0;
};

// Why neither way raised the thread: the desktop's broker, then the user's own limit.
struct ThreadPriorityRefusal {
    std::string realtimeKit;
    std::string userLimit;
};

// Real-time priority for the few threads that keep the lease's time and carry the keys, so
// ordinary processes keeping every core busy cannot make a renewal late. Safe from any thread.
class ThreadPriorityRaising {
public:
    using ThreadID = std::int64_t;

    virtual ~ThreadPriorityRaising() = default;
    // The kernel's id of the calling thread; cheap.
    virtual ThreadID currentThread() const = 0;
    // Raises `thread`, a thread of this process. Blocks (a round trip to the system's bus): never
    // call it on the thread being raised while it keeps time.
    virtual std::expected<ThreadPriorityGrant, ThreadPriorityRefusal> raise(ThreadID thread) = 0;
};

}  // namespace veltrin
