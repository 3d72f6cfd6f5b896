#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace veltrin::testing_system {

// One thread as the scheduler holds it at one moment (/proc/<pid>/task/<tid>/stat): its name,
// whether it is on a core or waiting for one, and its scheduling policy (SCHED_OTHER, SCHED_RR, …).
struct ThreadPolicy {
    pid_t tid = 0;
    std::string name;
    bool running = false;
    int policy = 0;
};
std::vector<ThreadPolicy> readThreadPolicies(pid_t pid);

// Reads the threads of some processes every 2 ms on a thread of its own until stopped: for each
// thread, how often it was seen running, how often at a real-time policy, and how often both.
class ThreadPolicySampler {
public:
    struct Seen {
        pid_t pid = 0;
        pid_t tid = 0;
        std::string name;
        int running = 0;
        int realtime = 0;
        int runningRealtime = 0;
    };

    explicit ThreadPolicySampler(std::vector<pid_t> pids);
    ~ThreadPolicySampler();
    ThreadPolicySampler(const ThreadPolicySampler&) = delete;
    ThreadPolicySampler& operator=(const ThreadPolicySampler&) = delete;

    // Ends the sampling; every thread seen, by process and thread.
    std::vector<Seen> stop();

private:
    std::vector<pid_t> pids_;
    std::vector<Seen> seen_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// One line per thread seen at a real-time policy or on a core, with `computer` in front.
std::string policyTable(const std::string& computer, const std::vector<ThreadPolicySampler::Seen>& seen);

}  // namespace veltrin::testing_system
