#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace veltrin::testing_system {

// One thread as /proc shows it: its process's and its own name, and how many times it has
// been switched off a core so far (voluntary and not), which is how many times it woke.
struct ThreadSwitches {
    pid_t pid = 0;
    std::string process;
    std::string thread;
    std::uint64_t switches = 0;
};

// Every thread of every process of this user whose environment names `display` (DISPLAY=),
// by thread id, read at `at`.
struct ThreadReading {
    std::chrono::steady_clock::time_point at;
    std::map<pid_t, ThreadSwitches> threads;
};
ThreadReading readThreadsOn(const std::string& display);

// How often a thread woke per event while events came, net of how often it woke in the
// quiet before them (scaled to the events' duration).
struct ThreadWakes {
    pid_t pid = 0;
    pid_t tid = 0;
    std::string process;
    std::string thread;
    double perEvent = 0;
};
// Threads that woke at least `atLeast` per event, most first.
std::vector<ThreadWakes> wakesPerEvent(const ThreadReading& quietFrom, const ThreadReading& quietTo,
                                       const ThreadReading& busyFrom, const ThreadReading& busyTo, int events,
                                       double atLeast = 0.05);
// One line per thread, with `computer` in front ("host", "satellite").
std::string wakesTable(const std::string& computer, const std::vector<ThreadWakes>& wakes);

}  // namespace veltrin::testing_system
