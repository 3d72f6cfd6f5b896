#include "System/ThreadWakes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

namespace veltrin::testing_system {

namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool namesDisplay(pid_t pid, const std::string& display) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string wanted = "DISPLAY=" + display;
    std::size_t start = 0;
    while (start < environment.size()) {
        const std::size_t end = std::min(environment.find('\0', start), environment.size());
        if (environment.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::uint64_t switchesOf(const fs::path& status) {
    std::ifstream in(status);
    std::uint64_t total = 0;
    for (std::string line; std::getline(in, line);) {
        for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.starts_with(field)) total += std::stoull(line.substr(std::string(field).size()));
        }
    }
    return total;
}

std::optional<pid_t> number(const fs::path& entry) {
    const std::string name = entry.filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(name));
}

}  // namespace

ThreadReading readThreadsOn(const std::string& display) {
    ThreadReading reading;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const auto pid = number(process.path());
        if (!pid || *pid == getpid() || !namesDisplay(*pid, display)) continue;
        const std::string processName = firstLine(process.path() / "comm");
        std::error_code taskError;
        for (const auto& task : fs::directory_iterator(process.path() / "task", taskError)) {
            const auto tid = number(task.path());
            if (!tid) continue;
            reading.threads[*tid] = ThreadSwitches{*pid, processName, firstLine(task.path() / "comm"),
                                                   switchesOf(task.path() / "status")};
        }
    }
    reading.at = std::chrono::steady_clock::now();
    return reading;
}

std::vector<ThreadWakes> wakesPerEvent(const ThreadReading& quietFrom, const ThreadReading& quietTo,
                                       const ThreadReading& busyFrom, const ThreadReading& busyTo, int events,
                                       double atLeast) {
    const double quiet = std::chrono::duration<double>(quietTo.at - quietFrom.at).count();
    const double busy = std::chrono::duration<double>(busyTo.at - busyFrom.at).count();
    const auto woke = [](const ThreadReading& from, const ThreadReading& to, pid_t tid) -> double {
        const auto before = from.threads.find(tid);
        const auto after = to.threads.find(tid);
        if (after == to.threads.end()) return 0;
        const std::uint64_t start = before == from.threads.end() ? 0 : before->second.switches;
        return static_cast<double>(after->second.switches - std::min(start, after->second.switches));
    };
    std::vector<ThreadWakes> out;
    for (const auto& [tid, thread] : busyTo.threads) {
        const double quietRate = quiet > 0 ? woke(quietFrom, quietTo, tid) / quiet : 0;
        const double net = woke(busyFrom, busyTo, tid) - quietRate * busy;
        const double perEvent = events > 0 ? net / events : 0;
        if (perEvent >= atLeast) out.push_back({thread.pid, tid, thread.process, thread.thread, perEvent});
    }
    std::sort(out.begin(), out.end(), [](const ThreadWakes& a, const ThreadWakes& b) { return a.perEvent > b.perEvent; });
    return out;
}

std::string wakesTable(const std::string& computer, const std::vector<ThreadWakes>& wakes) {
    std::ostringstream table;
    for (const ThreadWakes& w : wakes) {
        char line[200];
        std::snprintf(line, sizeof line, "  %-9s %-16s %-16s %7d %s %5.2f\n", computer.c_str(), w.process.c_str(),
                      w.thread.c_str(), static_cast<int>(w.tid), w.tid == w.pid ? "main" : "    ", w.perEvent);
        table << line;
    }
    return table.str();
}

}  // namespace veltrin::testing_system
