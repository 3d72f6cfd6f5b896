#include "Platform/RealtimeKit/RealtimeKitThreadPriority.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include <systemd/sd-bus.h>

namespace veltrin {

namespace {

constexpr const char* kitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kitPath = "/org/freedesktop/RealtimeKit1";
// A broker that does not answer holds the asking thread no longer than this per call.
constexpr std::uint64_t kitCallTimeoutMicroseconds = 1'000'000;
// The soft bound's base, a tenth above it, on a raised thread's time on a core without sleeping
// when nothing else sets one.
constexpr rlim_t fallbackRealtimeMicroseconds = 200'000;

struct KitBusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~KitBusError() { sd_bus_error_free(&error); }
};

struct KitBus {
    sd_bus* bus = nullptr;
    ~KitBus() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

// The threads raised so far, put back to ordinary priority from the signal handler. A slot of a
// thread that has ended is used again; a thread id is only ever touched while it is one of ours.
constexpr std::size_t raisedCapacity = 32;
std::array<std::atomic<pid_t>, raisedCapacity> raisedThreads{};
// Each time the handler put the raised threads back; read by demotions().
std::atomic<std::uint64_t> demotionCount{0};
// The thread the handler last ran on: the kernel sends the signal to the thread past its bound.
std::atomic<pid_t> lastOverrunThread{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the signal handler counts without a lock");

bool isOurThread(pid_t thread) { return ::syscall(SYS_tgkill, ::getpid(), thread, 0) == 0; }

void demoteRaisedThreads(int) {
    const int saved = errno;
    const sched_param ordinary{};
    for (auto& slot : raisedThreads) {
        const pid_t thread = slot.load(std::memory_order_relaxed);
        if (thread > 0 && isOurThread(thread)) ::syscall(SYS_sched_setscheduler, thread, SCHED_OTHER, &ordinary);
    }
    lastOverrunThread.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    demotionCount.fetch_add(1, std::memory_order_relaxed);
    errno = saved;
}

void rememberRaised(pid_t thread) {
    for (auto& slot : raisedThreads) {
        if (slot.load() == thread) return;
    }
    for (auto& slot : raisedThreads) {
        pid_t held = slot.load();
        if ((held == 0 || !isOurThread(held)) && slot.compare_exchange_strong(held, thread)) return;
    }
}

void installDemotion() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = demoteRaisedThreads;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGXCPU, &action, nullptr);
    });
}

// Bounds a raised thread's time on a core without sleeping: past the soft limit the handler
// puts it back to ordinary priority. The kernel counts that time in ticks and checks it only when
// the thread comes back from the kernel, so a thread that crosses the soft limit inside a long
// call (a fork of a large process, a burst of page faults) meets both limits at one check, and
// the hard one ends the process without a signal first. RealtimeKit requires the hard limit to be
// set and within its own bound: there the soft limit is a tenth below it (20 ms of 200 ms: five of
// the kernel's 4 ms ticks). Raised within the user's own limit, the hard limit is left as it
// stands (unbounded unless someone bounded it), so only the soft limit, and with it the handler,
// puts a long run back. The kernel moves the soft limit a second on at each signal, so each raise
// sets it again.
bool limitRealtimeRun(rlim_t boundMicroseconds, bool hardWithinBound, std::string& why) {
    rlimit current{};
    if (::getrlimit(RLIMIT_RTTIME, &current) != 0) {
        why = std::string("RLIMIT_RTTIME unreadable: ") + std::strerror(errno);
        return false;
    }
    const rlim_t bounded = current.rlim_max == RLIM_INFINITY ? boundMicroseconds : std::min(current.rlim_max, boundMicroseconds);
    const rlim_t hard = hardWithinBound ? bounded : current.rlim_max;
    const rlim_t soft = bounded - bounded / 10;
    if (current.rlim_max == hard && current.rlim_cur <= soft) return true;
    const rlimit wanted{soft, hard};
    if (::setrlimit(RLIMIT_RTTIME, &wanted) != 0) {
        why = std::string("RLIMIT_RTTIME not settable: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool openBus(const std::optional<std::string>& address, KitBus& out, std::string& why) {
    sd_bus* bus = nullptr;
    int failed = 0;
    if (address) {
        if ((failed = sd_bus_new(&bus)) >= 0) {
            if ((failed = sd_bus_set_address(bus, address->c_str())) < 0 ||
                (failed = sd_bus_set_bus_client(bus, 1)) < 0 || (failed = sd_bus_start(bus)) < 0) {
                sd_bus_unref(bus);
                bus = nullptr;
            }
        }
    } else {
        failed = sd_bus_open_system(&bus);
    }
    if (failed < 0 || bus == nullptr) {
        why = std::string("no system bus: ") + std::strerror(-failed);
        return false;
    }
    out.bus = bus;
    sd_bus_set_method_call_timeout(bus, kitCallTimeoutMicroseconds);
    return true;
}

std::string busFailure(const KitBusError& error, int code) {
    if (error.error.name != nullptr) return std::string(error.error.name) + (error.error.message ? std::string(": ") + error.error.message : "");
    return std::strerror(-code);
}

// Asks the broker to raise `thread`; `signature` is the method's, the thread's id first.
template <typename Value>
std::expected<void, std::string> kitRaise(const KitBus& bus, const char* method, const char* signature, pid_t thread,
                                          Value value) {
    KitBusError error;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus.bus, kitName, kitPath, kitName, method, &error.error, &reply, signature,
                                          static_cast<std::uint64_t>(thread), value);
    sd_bus_message_unref(reply);
    if (called < 0) return std::unexpected(busFailure(error, called));
    return {};
}

// One of the broker's limits; `type` is its D-Bus signature, one basic type.
template <typename T>
std::expected<T, std::string> kitProperty(const KitBus& bus, const char* property, const char* type) {
    KitBusError error;
    sd_bus_message* reply = nullptr;
    const int got = sd_bus_get_property(bus.bus, kitName, kitPath, kitName, property, &error.error, &reply, type);
    if (got < 0) return std::unexpected(busFailure(error, got));
    T value{};
    const int read = sd_bus_message_read(reply, type, &value);
    sd_bus_message_unref(reply);
    if (read <= 0) return std::unexpected(std::string(property) + " out of form");
    return value;
}

std::expected<int, std::string> raiseThroughKit(const std::optional<std::string>& address, pid_t thread) {
    std::string why;
    KitBus bus;
    if (!openBus(address, bus, why)) return std::unexpected(why);

    const auto maxPriority = kitProperty<std::int32_t>(bus, "MaxRealtimePriority", "i");
    if (!maxPriority) return std::unexpected(maxPriority.error());
    const auto maxRealtimeMicroseconds = kitProperty<std::int64_t>(bus, "RTTimeUSecMax", "x");
    if (!maxRealtimeMicroseconds) return std::unexpected(maxRealtimeMicroseconds.error());
    if (*maxPriority < 1) return std::unexpected(std::string("it allows no real-time priority"));
    if (*maxRealtimeMicroseconds < 1) return std::unexpected(std::string("it allows no time on a core"));
    if (!limitRealtimeRun(static_cast<rlim_t>(*maxRealtimeMicroseconds), true, why)) return std::unexpected(why);

    const int priority = std::min<int>(RealtimeKitThreadPriority::wantedPriority, *maxPriority);
    const auto raised = kitRaise(bus, "MakeThreadRealtime", "tu", thread, static_cast<std::uint32_t>(priority));
    if (!raised) return std::unexpected(raised.error());
    // Another thread's signal between the bound and the raise moved the soft limit a second on.
    (void)limitRealtimeRun(static_cast<rlim_t>(*maxRealtimeMicroseconds), true, why);
    return priority;
}

std::expected<int, std::string> raiseWithinUserLimit(pid_t thread) {
    rlimit allowed{};
    if (::getrlimit(RLIMIT_RTPRIO, &allowed) != 0) return std::unexpected(std::string("RLIMIT_RTPRIO unreadable"));
    // A limit of 0 still lets a process with CAP_SYS_NICE choose; the kernel decides.
    const int limit = allowed.rlim_cur == RLIM_INFINITY ? RealtimeKitThreadPriority::wantedPriority
                                                         : static_cast<int>(std::min<rlim_t>(allowed.rlim_cur, 99));
    const int priority = limit > 0 ? std::min(RealtimeKitThreadPriority::wantedPriority, limit)
                                   : RealtimeKitThreadPriority::wantedPriority;
    std::string why;
    if (!limitRealtimeRun(fallbackRealtimeMicroseconds, false, why)) return std::unexpected(why);
    const sched_param parameters{.sched_priority = priority};
    if (::syscall(SYS_sched_setscheduler, thread, SCHED_RR | SCHED_RESET_ON_FORK, &parameters) != 0) {
        return std::unexpected("SCHED_RR " + std::to_string(priority) + " refused (RLIMIT_RTPRIO " +
                               std::to_string(limit) + "): " + std::strerror(errno));
    }
    // Another thread's signal between the bound and the raise moved the soft limit a second on.
    (void)limitRealtimeRun(fallbackRealtimeMicroseconds, false, why);
    return priority;
}

std::expected<int, std::string> raiseNiceThroughKit(const std::optional<std::string>& address, pid_t thread) {
    std::string why;
    KitBus bus;
    if (!openBus(address, bus, why)) return std::unexpected(why);
    const auto minNiceLevel = kitProperty<std::int32_t>(bus, "MinNiceLevel", "i");
    if (!minNiceLevel) return std::unexpected(minNiceLevel.error());
    if (*minNiceLevel >= 0) return std::unexpected(std::string("it allows no nice level below 0"));
    const int level = std::max<int>(RealtimeKitThreadPriority::wantedNiceLevel, *minNiceLevel);
    const auto raised = kitRaise(bus, "MakeThreadHighPriority", "ti", thread, static_cast<std::int32_t>(level));
    if (!raised) return std::unexpected(raised.error());
    return level;
}

std::expected<int, std::string> raiseNiceWithinUserLimit(pid_t thread) {
    rlimit allowed{};
    if (::getrlimit(RLIMIT_NICE, &allowed) != 0) return std::unexpected(std::string("RLIMIT_NICE unreadable"));
    // RLIMIT_NICE n allows nice levels down to 20 - n; a limit of 0 still lets a process with
    // CAP_SYS_NICE choose, and the kernel decides.
    const int lowest = allowed.rlim_cur == RLIM_INFINITY ? -20 : 20 - static_cast<int>(std::min<rlim_t>(allowed.rlim_cur, 40));
    const int level = lowest < 0 ? std::max(RealtimeKitThreadPriority::wantedNiceLevel, lowest)
                                 : RealtimeKitThreadPriority::wantedNiceLevel;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), level) != 0) {
        return std::unexpected("nice " + std::to_string(level) + " refused (RLIMIT_NICE " +
                               std::to_string(allowed.rlim_cur == RLIM_INFINITY ? 40 : allowed.rlim_cur) +
                               "): " + std::strerror(errno));
    }
    return level;
}

}  // namespace

RealtimeKitThreadPriority::RealtimeKitThreadPriority(std::optional<std::string> systemBusAddress)
    : systemBusAddress_(std::move(systemBusAddress)) {}

ThreadPriorityRaising::ThreadID RealtimeKitThreadPriority::currentThread() const { return ::gettid(); }

std::uint64_t RealtimeKitThreadPriority::demotions() const { return demotionCount.load(std::memory_order_relaxed); }

std::string RealtimeKitThreadPriority::lastOverrun() const {
    const pid_t thread = lastOverrunThread.load(std::memory_order_relaxed);
    if (thread <= 0) return {};
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty()) return "thread " + std::to_string(thread) + ", ended since";
    return name + ", thread " + std::to_string(thread);
}

std::expected<ThreadPriorityGrant, ThreadPriorityRefusal> RealtimeKitThreadPriority::raise(ThreadID thread,
                                                                                         ThreadPriorityKind kind) {
    const auto id = static_cast<pid_t>(thread);
    // A thread no longer ours (ESRCH) ended before the ask was made: nothing was refused.
    const auto refusal = [id](std::string kit, std::string own) {
        return std::unexpected(ThreadPriorityRefusal{std::move(kit), std::move(own), !isOurThread(id)});
    };
    if (kind == ThreadPriorityKind::interactive) {
        auto kit = raiseNiceThroughKit(systemBusAddress_, id);
        if (kit) return ThreadPriorityGrant{ThreadPriorityGrantSource::realtimeKit, *kit};
        auto own = raiseNiceWithinUserLimit(id);
        if (own) return ThreadPriorityGrant{ThreadPriorityGrantSource::userLimit, *own};
        return refusal(std::move(kit.error()), std::move(own.error()));
    }
    installDemotion();
    // Known to the handler before it can run on a core at real-time priority.
    rememberRaised(id);
    auto kit = raiseThroughKit(systemBusAddress_, id);
    if (kit) {
        return ThreadPriorityGrant{ThreadPriorityGrantSource::realtimeKit, *kit};
    }
    auto own = raiseWithinUserLimit(id);
    if (own) {
        return ThreadPriorityGrant{ThreadPriorityGrantSource::userLimit, *own};
    }
    return refusal(std::move(kit.error()), std::move(own.error()));
}

}  // namespace veltrin
