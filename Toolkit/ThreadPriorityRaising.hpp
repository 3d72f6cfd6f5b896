#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace veltrin {

// How a thread came to run at a raised priority.
enum class ThreadPriorityGrantSource : std::uint8_t { realtimeKit, userLimit };

// What a raised thread does. `realtime`: it keeps time and works a moment at each wake (the
// lease's clock, the keys). `interactive`: it works several milliseconds at a time and must
// keep pace with the person (the camera's analysis), so it gets a nice level below ordinary
// processes, never real-time priority, which would take whole cores from the desktop.
enum class ThreadPriorityKind : std::uint8_t { realtime, interactive };

struct ThreadPriorityGrant {
    ThreadPriorityGrantSource source = ThreadPriorityGrantSource::realtimeKit;
    // The real-time priority, or for an interactive thread its nice level (below 0).
    int priority = 0;
};

// Why neither way raised the thread: the desktop's broker, then the user's own limit.
struct ThreadPriorityRefusal {
    std::string realtimeKit;
    std::string userLimit;
    // The thread had ended by the time it was asked for: nothing was refused.
    bool threadEnded = false;
};

// A raised priority for the few threads that keep the lease's time and carry the keys, and for
// the camera's analysis, so ordinary processes keeping every core busy cannot make a renewal or
// a gaze switch late. Safe from any thread.
class ThreadPriorityRaising {
public:
    using ThreadID = std::int64_t;

    virtual ~ThreadPriorityRaising() = default;
    // The kernel's id of the calling thread; cheap.
    virtual ThreadID currentThread() const = 0;
    // Raises `thread`, a thread of this process. Blocks (a round trip to the system's bus): never
    // call it on the thread being raised while it keeps time.
    virtual std::expected<ThreadPriorityGrant, ThreadPriorityRefusal> raise(ThreadID thread,
                                                                            ThreadPriorityKind kind) = 0;
    // How many times so far the raised real-time threads of this process were put back to
    // ordinary priority because one of them ran past its bound on a core without sleeping. It
    // only grows; a thread put back stays so until it is raised again. Cheap.
    virtual std::uint64_t demotions() const { return 0; }
    // The thread the last of those demotions came to, by its name and id ("VeltrinRovoriAp, thread
    // 1234"), or empty when unknown.
    virtual std::string lastOverrun() const { return {}; }
};

}  // namespace veltrin
