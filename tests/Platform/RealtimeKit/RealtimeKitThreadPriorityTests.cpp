#include "Platform/RealtimeKit/RealtimeKitThreadPriority.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <functional>

#include <systemd/sd-bus.h>

#include "FakeLogind.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"
#include "Support/SandboxScript.hpp"

namespace veltrin {
namespace {

// A private system bus of this process (the system-bus-sandbox script beside this file).
class PrivateSystemBus {
public:
    static PrivateSystemBus& shared() {
        static PrivateSystemBus bus;
        return bus;
    }
    const std::optional<std::string>& address() const { return address_; }
    const std::string& unavailable() const { return unavailable_; }

private:
    PrivateSystemBus() : script_(VELTRIN_SYSTEM_BUS_SANDBOX) {
        if (script_.startFailure()) {
            unavailable_ = *script_.startFailure();
            return;
        }
        const std::string line = script_.request("");
        if (line.rfind("bus ", 0) == 0) {
            address_ = line.substr(4);
        } else {
            unavailable_ = line;
        }
    }
    testing::SandboxScript script_;
    std::optional<std::string> address_;
    std::string unavailable_;
};

// A stand-in for RealtimeKit on the private bus: it serves its three limits and, as the real
// broker does, refuses a real-time caller whose RLIMIT_RTTIME is unbounded or above its own
// bound and a nice level below its own; it records the thread and priority or nice level it was
// asked for but changes no thread's scheduling.
class FakeRealtimeKit {
public:
    FakeRealtimeKit(const std::string& address, std::int32_t maxPriority, std::int64_t maxMicroseconds, bool refuses,
                    std::int32_t minNiceLevel = -15)
        : maxPriority_(maxPriority), maxMicroseconds_(maxMicroseconds), minNiceLevel_(minNiceLevel), refuses_(refuses) {
        bus_ = testing_systemd::connectTo(address);
        if (!bus_ || sd_bus_add_object(bus_, nullptr, path, &FakeRealtimeKit::onMessage, this) < 0 ||
            sd_bus_request_name(bus_, name, 0) < 0) {
            failure_ = "cannot own " + std::string(name);
            return;
        }
        thread_ = std::thread([this] {
            while (!stopping_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 5'000);
            }
        });
    }
    ~FakeRealtimeKit() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    const std::optional<std::string>& failure() const { return failure_; }
    std::optional<std::pair<std::uint64_t, std::uint32_t>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::optional<std::pair<std::uint64_t, std::int32_t>> askedNice() const {
        std::lock_guard lock(mutex_);
        return askedNice_;
    }

    static constexpr const char* name = "org.freedesktop.RealtimeKit1";
    static constexpr const char* path = "/org/freedesktop/RealtimeKit1";

private:
    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<FakeRealtimeKit*>(userdata);
        if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            if (sd_bus_message_read(message, "ss", &interface, &property) < 0) return -EINVAL;
            if (std::string_view(property) == "MaxRealtimePriority")
                return sd_bus_reply_method_return(message, "v", "i", self->maxPriority_);
            if (std::string_view(property) == "RTTimeUSecMax")
                return sd_bus_reply_method_return(message, "v", "x", self->maxMicroseconds_);
            if (std::string_view(property) == "MinNiceLevel")
                return sd_bus_reply_method_return(message, "v", "i", self->minNiceLevel_);
            return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "unknown property");
        }
        if (sd_bus_message_is_method_call(message, name, "MakeThreadRealtime")) {
            std::uint64_t thread = 0;
            std::uint32_t priority = 0;
            if (sd_bus_message_read(message, "tu", &thread, &priority) < 0) return -EINVAL;
            rlimit limit{};
            ::getrlimit(RLIMIT_RTTIME, &limit);
            if (self->refuses_ || limit.rlim_max == RLIM_INFINITY ||
                limit.rlim_max > static_cast<rlim_t>(self->maxMicroseconds_) ||
                priority > static_cast<std::uint32_t>(self->maxPriority_)) {
                return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Operation not permitted");
            }
            {
                std::lock_guard lock(self->mutex_);
                self->asked_ = std::pair(thread, priority);
            }
            return sd_bus_reply_method_return(message, "");
        }
        if (sd_bus_message_is_method_call(message, name, "MakeThreadHighPriority")) {
            std::uint64_t thread = 0;
            std::int32_t level = 0;
            if (sd_bus_message_read(message, "ti", &thread, &level) < 0) return -EINVAL;
            if (self->refuses_ || level < self->minNiceLevel_) {
                return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Operation not permitted");
            }
            std::lock_guard lock(self->mutex_);
            self->askedNice_ = std::pair(thread, level);
            return sd_bus_reply_method_return(message, "");
        }
        return 0;
    }

    std::int32_t maxPriority_;
    std::int64_t maxMicroseconds_;
    std::int32_t minNiceLevel_;
    bool refuses_;
    sd_bus* bus_ = nullptr;
    std::optional<std::string> failure_;
    mutable std::mutex mutex_;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> asked_;
    std::optional<std::pair<std::uint64_t, std::int32_t>> askedNice_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class RealtimeKitThreadPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateSystemBus::shared().address()) GTEST_SKIP() << "no private bus: " << PrivateSystemBus::shared().unavailable();
        ::getrlimit(RLIMIT_RTTIME, &savedLimit_);
    }
    void TearDown() override {
        const sched_param ordinary{};
        ::sched_setscheduler(0, SCHED_OTHER, &ordinary);
        ::setrlimit(RLIMIT_RTTIME, &savedLimit_);
    }
    const std::string& address() const { return *PrivateSystemBus::shared().address(); }

private:
    rlimit savedLimit_{};
};

// A raised thread that crosses its bound inside one long call into the kernel (here, faulting in
// a large mapping at once, as a fork of a large process does) is put back, never ended with the
// process: the kernel checks the run only when the call returns, and then the hard limit of the
// user's own grant must not be met first. In a child process, which the kernel would end. First
// of the suite: a broker's grant lowers the process's hard limit for good (the fixture cannot
// raise it back without CAP_SYS_RESOURCE), and the child inherits it.
TEST_F(RealtimeKitThreadPriorityTest, ARaisedThreadLongInTheKernelIsPutBackNotEnded) {
    constexpr int notGranted = 77;
    rlimit inherited{};
    ::getrlimit(RLIMIT_RTTIME, &inherited);
    if (inherited.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "this process's hard limit is already bounded";
    const pid_t child = ::fork();
    if (child == 0) {
        RealtimeKitThreadPriority priority(std::string("unix:path=/nonexistent/veltrin-no-bus"));
        if (!priority.raise(priority.currentThread(), ThreadPriorityKind::realtime)) ::_exit(notGranted);
        constexpr std::size_t size = std::size_t{1} << 30;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while ((::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER && std::chrono::steady_clock::now() < until) {
            void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (mapped == MAP_FAILED) ::_exit(2);
            ::munmap(mapped, size);
        }
        ::_exit((::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_OTHER ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == notGranted) GTEST_SKIP() << "this machine grants no real-time priority";
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no mapping; 3: never put back";
}

// The broker raises the thread at the priority asked for, lowered to its own maximum, once the
// process has bounded its real-time run within the broker's limit (soft below hard, so a thread
// that runs too long is put back rather than the process ended).
TEST_F(RealtimeKitThreadPriorityTest, RealtimeKitRaisesTheThreadOnceTheRunIsBoundedWithinItsLimit) {
    const struct {
        std::int32_t maxPriority;
        std::uint32_t expected;
    } cases[] = {{20, RealtimeKitThreadPriority::wantedPriority}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxPriority);
        FakeRealtimeKit kit(address(), c.maxPriority, 200'000, false);
        ASSERT_FALSE(kit.failure()) << *kit.failure();
        RealtimeKitThreadPriority priority(address());
        const auto thread = priority.currentThread();
        const auto raised = priority.raise(thread, ThreadPriorityKind::realtime);
        ASSERT_TRUE(raised) << raised.error().realtimeKit << " / " << raised.error().userLimit;
        EXPECT_EQ(raised->source, ThreadPriorityGrantSource::realtimeKit);
        EXPECT_EQ(raised->priority, static_cast<int>(c.expected));
        ASSERT_TRUE(kit.asked());
        EXPECT_EQ(kit.asked()->first, static_cast<std::uint64_t>(thread));
        EXPECT_EQ(kit.asked()->second, c.expected);
        rlimit limit{};
        ::getrlimit(RLIMIT_RTTIME, &limit);
        EXPECT_LE(limit.rlim_max, 200'000U);
        EXPECT_LT(limit.rlim_cur, limit.rlim_max);
    }
}

// A broker that refuses, or none on the bus: the user's own limit is tried, and a refusal of
// both says why each refused. Whether the limit grants depends on the machine's user.
TEST_F(RealtimeKitThreadPriorityTest, ARefusalFallsBackToTheUsersLimitAndSaysWhyEachRefused) {
    for (const bool brokerPresent : {true, false}) {
        SCOPED_TRACE(brokerPresent ? "the broker refuses" : "no broker");
        std::optional<FakeRealtimeKit> kit;
        if (brokerPresent) {
            kit.emplace(address(), 20, 200'000, true);
            ASSERT_FALSE(kit->failure()) << *kit->failure();
        }
        RealtimeKitThreadPriority priority(address());
        const auto thread = priority.currentThread();
        const auto raised = priority.raise(thread, ThreadPriorityKind::realtime);
        if (raised) {
            EXPECT_EQ(raised->source, ThreadPriorityGrantSource::userLimit);
            EXPECT_EQ(::sched_getscheduler(static_cast<pid_t>(thread)) & ~SCHED_RESET_ON_FORK, SCHED_RR);
            const sched_param ordinary{};
            ::sched_setscheduler(0, SCHED_OTHER, &ordinary);
        } else {
            EXPECT_NE(raised.error().realtimeKit.find(brokerPresent ? "AccessDenied" : "ServiceUnknown"),
                      std::string::npos)
                << raised.error().realtimeKit;
            EXPECT_NE(raised.error().userLimit.find("SCHED_RR"), std::string::npos) << raised.error().userLimit;
            EXPECT_EQ(::sched_getscheduler(static_cast<pid_t>(thread)), SCHED_OTHER);
        }
    }
}

// An interactive thread gets a nice level from the broker, raised to the broker's own lowest,
// never real-time priority; refused there, the user's limit is tried. Whether the limit grants
// depends on the machine's user.
TEST_F(RealtimeKitThreadPriorityTest, AnInteractiveThreadGetsANiceLevelFromTheBrokerOrTheUsersLimit) {
    const struct {
        std::int32_t minNiceLevel;
        int expected;
    } cases[] = {{-15, RealtimeKitThreadPriority::wantedNiceLevel}, {-5, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minNiceLevel);
        FakeRealtimeKit kit(address(), 20, 200'000, false, c.minNiceLevel);
        ASSERT_FALSE(kit.failure()) << *kit.failure();
        RealtimeKitThreadPriority priority(address());
        const auto thread = priority.currentThread();
        const auto raised = priority.raise(thread, ThreadPriorityKind::interactive);
        ASSERT_TRUE(raised) << raised.error().realtimeKit << " / " << raised.error().userLimit;
        EXPECT_EQ(raised->source, ThreadPriorityGrantSource::realtimeKit);
        EXPECT_EQ(raised->priority, c.expected);
        ASSERT_TRUE(kit.askedNice());
        EXPECT_EQ(kit.askedNice()->first, static_cast<std::uint64_t>(thread));
        EXPECT_EQ(kit.askedNice()->second, c.expected);
        EXPECT_FALSE(kit.asked()) << "asked for real-time priority";
    }

    FakeRealtimeKit refusing(address(), 20, 200'000, true);
    ASSERT_FALSE(refusing.failure()) << *refusing.failure();
    RealtimeKitThreadPriority priority(address());
    std::optional<std::expected<ThreadPriorityGrant, ThreadPriorityRefusal>> raised;
    int niceBefore = 0;
    int niceAfter = 0;
    int policyAfter = -1;
    // On a thread of its own, so the test's thread keeps its nice level.
    std::thread([&] {
        niceBefore = ::getpriority(PRIO_PROCESS, 0);
        raised = priority.raise(priority.currentThread(), ThreadPriorityKind::interactive);
        niceAfter = ::getpriority(PRIO_PROCESS, 0);
        policyAfter = ::sched_getscheduler(0);
    }).join();
    EXPECT_EQ(policyAfter, SCHED_OTHER);
    if (*raised) {
        EXPECT_EQ((*raised)->source, ThreadPriorityGrantSource::userLimit);
        EXPECT_EQ(niceAfter, (*raised)->priority);
        EXPECT_LT(niceAfter, niceBefore);
    } else {
        EXPECT_NE(raised->error().realtimeKit.find("AccessDenied"), std::string::npos) << raised->error().realtimeKit;
        EXPECT_NE(raised->error().userLimit.find("RLIMIT_NICE"), std::string::npos) << raised->error().userLimit;
        EXPECT_EQ(niceAfter, niceBefore);
    }
}

// The ask runs off the thread asked for, so the thread may have ended by then (a motion lane
// replaced with its lane): that is no refusal. Either kind of ask says the thread ended, and the
// asker writes no line, so the one line is left for a refusal that means something.
TEST_F(RealtimeKitThreadPriorityTest, AnAskForAThreadThatHasEndedIsNoRefusalAndWritesNoLine) {
    for (const auto kind : {ThreadPriorityKind::realtime, ThreadPriorityKind::interactive}) {
        SCOPED_TRACE(kind == ThreadPriorityKind::realtime ? "real-time" : "interactive");
        std::vector<std::string> lines;
        std::vector<std::function<void()>> asks;
        auto raiser = std::make_shared<RealtimeKitThreadPriority>(address());
        LeaseThreadPriority priority(
            raiser,
            std::make_shared<RateLimitedLog>([&](std::string_view line) { lines.emplace_back(line); },
                                             std::chrono::seconds(0)),
            [&](std::function<void()> work) { asks.push_back(std::move(work)); }, kind);
        ThreadPriorityRaising::ThreadID ended = 0;
        std::thread([&] {
            ended = raiser->currentThread();
            priority.askForThisThread("the motion lane");
        }).join();
        ASSERT_EQ(asks.size(), 1U);
        asks.front()();

        const auto raised = raiser->raise(ended, kind);
        ASSERT_FALSE(raised);
        EXPECT_TRUE(raised.error().threadEnded) << raised.error().realtimeKit << " / " << raised.error().userLimit;
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
}

// A raised thread that keeps a core past the soft limit of its real-time run is put back to
// ordinary priority; the process goes on (the hard limit would have ended it).
TEST_F(RealtimeKitThreadPriorityTest, AThreadThatRunsPastItsRealTimeBoundIsPutBackToOrdinaryPriority) {
    RealtimeKitThreadPriority priority(address());
    std::atomic<pid_t> thread{0};
    std::atomic<bool> go{false};
    std::atomic<int> policyAfter{-1};
    std::thread spinner([&] {
        thread = ::gettid();
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while ((::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER && std::chrono::steady_clock::now() < until) {
        }
        policyAfter = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    });
    while (thread == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t demotionsBefore = priority.demotions();
    const auto raised = priority.raise(thread, ThreadPriorityKind::realtime);
    go = true;
    spinner.join();
    if (!raised) GTEST_SKIP() << "this machine grants no real-time priority: " << raised.error().userLimit;
    EXPECT_EQ(policyAfter, SCHED_OTHER);
    // The demotion is told, to every raiser of the process, so the threads put back can ask again.
    EXPECT_GT(priority.demotions(), demotionsBefore);
    EXPECT_EQ(RealtimeKitThreadPriority(address()).demotions(), priority.demotions());
}

// The signal that puts raised threads back counts one demotion each time it comes, whether or
// not this machine grants real-time priority, and without the signal nothing is counted.
TEST_F(RealtimeKitThreadPriorityTest, EachSignalThatPutsRaisedThreadsBackCountsOneDemotion) {
    RealtimeKitThreadPriority priority(address());
    // The first real-time ask installs the handler, granted or not.
    std::thread([&] { (void)priority.raise(priority.currentThread(), ThreadPriorityKind::realtime); }).join();
    const std::uint64_t before = priority.demotions();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(priority.demotions(), before);
    ASSERT_EQ(::raise(SIGXCPU), 0);
    EXPECT_EQ(priority.demotions(), before + 1);
    // It names the thread the signal came to.
    EXPECT_TRUE(priority.lastOverrun().ends_with(", thread " + std::to_string(::gettid()))) << priority.lastOverrun();
    ASSERT_EQ(::raise(SIGXCPU), 0);
    EXPECT_EQ(priority.demotions(), before + 2);
    EXPECT_EQ((::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK), SCHED_OTHER);
}

}  // namespace
}  // namespace veltrin
