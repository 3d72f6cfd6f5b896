#include "System/ThreadPolicies.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

namespace veltrin::testing_system {

namespace {

namespace fs = std::filesystem;

bool isRealtime(int policy) {
    const int plain = policy & ~SCHED_RESET_ON_FORK;
    return plain == SCHED_RR || plain == SCHED_FIFO;
}

}  // namespace

std::vector<ThreadPolicy> readThreadPolicies(pid_t pid) {
    std::vector<ThreadPolicy> threads;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // "tid (name) state …": the name may hold spaces and parentheses, so it ends at the last ')'.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(line.substr(close + 1));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) fields.push_back(field);
        // Fields from the state (the third) on: the policy is the 41st.
        if (fields.size() < 39) continue;
        ThreadPolicy thread;
        thread.tid = static_cast<pid_t>(std::stol(line.substr(0, open)));
        thread.name = line.substr(open + 1, close - open - 1);
        thread.running = fields[0] == "R";
        thread.policy = std::stoi(fields[38]);
        threads.push_back(std::move(thread));
    }
    return threads;
}

ThreadPolicySampler::ThreadPolicySampler(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    thread_ = std::thread([this] {
        std::map<std::pair<pid_t, pid_t>, Seen> seen;
        while (!stopping_) {
            for (const pid_t pid : pids_) {
                for (const ThreadPolicy& thread : readThreadPolicies(pid)) {
                    Seen& one = seen[{pid, thread.tid}];
                    one.pid = pid;
                    one.tid = thread.tid;
                    one.name = thread.name;
                    const bool realtime = isRealtime(thread.policy);
                    one.running += thread.running ? 1 : 0;
                    one.realtime += realtime ? 1 : 0;
                    one.runningRealtime += thread.running && realtime ? 1 : 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& [key, one] : seen) seen_.push_back(std::move(one));
    });
}

ThreadPolicySampler::~ThreadPolicySampler() { (void)stop(); }

std::vector<ThreadPolicySampler::Seen> ThreadPolicySampler::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
}

std::string policyTable(const std::string& computer, const std::vector<ThreadPolicySampler::Seen>& seen) {
    std::string table;
    for (const auto& one : seen) {
        if (one.running == 0 && one.realtime == 0) continue;
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s %6d %-16s on a core %5d, at real-time priority %5d (%d on a core)\n",
                      computer.c_str(), one.tid, one.name.c_str(), one.running, one.realtime, one.runningRealtime);
        table += line;
    }
    return table;
}

}  // namespace veltrin::testing_system
