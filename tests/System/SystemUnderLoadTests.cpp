// The whole system on a busy desktop: every core the test may use is kept busy three times over
// (three spinning processes per core, at normal priority) from before the computers start until
// the end, and the person types and moves the mouse at a steady 20 ms pace with control on the
// satellite. Every key arrives there, in order, motion never stops, and the link holds throughout.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "System/SystemScenario.hpp"

namespace veltrin::testing_system {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Three busy processes for every core this process may run on; ended with the object.
class BusyCores {
public:
    BusyCores() {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        for (int i = 0; i < 3 * count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// One pixel a motion around a square of 8 by 8, so the pointer stays where it is on the whole.
std::pair<int, int> step(int i) {
    constexpr std::pair<int, int> sides[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return sides[(i / 8) % 4];
}

// Off by default: it keeps every core busy three times over for about 90 s, which would slow
// every test running beside it. A renewal may lapse now and then under this load with the
// sanitized programs: the keys held for it, those waiting for a late link, those the satellite
// got after its own lease ran out (its account says which) and those typed after it go to the
// host, in order. A lapse in the last seconds of typing would leave the last key on the host.
// Run it alone with --gtest_also_run_disabled_tests.
TEST(SystemUnderLoadTest, DISABLED_EveryKeyAndMotionArrivesInOrderWhileEveryCoreIsBusy) {
    constexpr int events = 3000;
    BusyCores load;
    SystemScenario scenario;
    if (const auto failure = scenario.start()) {
        if (failure->starts_with("FAILED") || rigRequired()) {
            GTEST_FAIL() << "the system did not start: " << *failure << "\n" << scenario.logs();
        }
        GTEST_SKIP() << "no two-computer rig here: " << *failure;
    }
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(scenario.satellite(), 120s)) << "control never moved to the satellite\n"
                                                             << scenario.logs();

    // Both servers are read while the person types, so nothing waits in their buffers: a key
    // pressed while input is on its way home goes to the host whole, as the router decides.
    std::atomic<bool> typing{true};
    const auto read = [&typing](InputObserver& observer, std::vector<ObservedInput>& seen) {
        observer.discard();
        return std::thread([&typing, &observer, &seen] {
            auto quietSince = Clock::now();
            while (typing || Clock::now() - quietSince < 5s) {
                for (const ObservedInput& input : observer.collectFor(100ms)) {
                    seen.push_back(input);
                    quietSince = Clock::now();
                }
            }
        });
    };
    std::vector<ObservedInput> seen;
    std::vector<ObservedInput> seenHome;
    std::thread reader = read(scenario.onSatellite(), seen);
    std::thread homeReader = read(scenario.onHost(), seenHome);
    PersonInput& person = scenario.person();
    // The host's server would scale quick movements; one pixel must stay one pixel to be counted.
    ASSERT_TRUE(person.withoutAcceleration());
    // The order they were typed in is the order to see.
    const std::vector<int> typed = typingOrder(events);
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
        std::this_thread::sleep_until(start + i * 20ms);
        const auto key = static_cast<unsigned>(typed[static_cast<std::size_t>(i)]);
        person.key(key, true);
        std::this_thread::sleep_until(start + i * 20ms + 10ms);
        person.key(key, false);
        const auto [dx, dy] = step(i);
        person.motion(dx, dy);
    }
    typing = false;
    reader.join();
    homeReader.join();

    // Keys: every press and release, in the order typed, on the satellite, or on the host for a
    // key pressed while input came home after a lapse (a repeat the server makes of a key whose
    // release came late is not a loss). Control comes back: the last key typed is the satellite's.
    std::vector<int> pressed;
    std::vector<int> pressedHome;
    int released = 0;
    for (const ObservedInput& input : seenHome) {
        if (input.kind == ObservedInput::Kind::keyPress) pressedHome.push_back(input.detail);
        if (input.kind == ObservedInput::Kind::keyRelease) ++released;
    }
    // Motion crosses the link as running totals the satellite posts as it gets them, so its
    // events are not the person's one by one; what shows a lane or a session gone is a pause:
    // with a motion every 20 ms, none for a second.
    std::vector<Clock::time_point> moved;
    for (const ObservedInput& input : seen) {
        if (input.kind == ObservedInput::Kind::keyPress) pressed.push_back(input.detail);
        if (input.kind == ObservedInput::Kind::keyRelease) ++released;
        if (input.kind == ObservedInput::Kind::motion) moved.push_back(input.at);
    }
    const TypedKeysSeen keys = followTypedKeys(typed, pressed, pressedHome);
    const int keysLost = keys.lost;
    const int keysHome = keys.home;
    const bool lastThere = keys.lastOnSatellite;
    Clock::duration longestPause = moved.empty() ? Clock::duration::max() : moved.front() - start;
    for (std::size_t i = 1; i < moved.size(); ++i) longestPause = std::max(longestPause, moved[i] - moved[i - 1]);
    const double pauseMs = std::chrono::duration<double, std::milli>(longestPause).count();
    std::printf("under load (%zu busy processes): %d of %d keys lost, %d went to the host, %zu motion events seen, "
                "longest pause %.0f ms\n",
                load.count(), keysLost, events, keysHome, moved.size(), pauseMs);
    EXPECT_EQ(keysLost, 0) << "keys lost or out of order\n" << scenario.logs();
    EXPECT_TRUE(lastThere) << "control did not come back to the satellite\n" << scenario.logs();
    EXPECT_GE(released, events) << "key releases lost";
    EXPECT_LT(longestPause, 1s) << "motion stopped arriving\n" << scenario.logs();
}

}  // namespace
}  // namespace veltrin::testing_system
