// The whole system on a busy desktop: every core the test may use is kept busy three times over
// (three spinning processes per core, at normal priority) from before the computers start until
// the end, and the person types and moves the mouse at a steady 20 ms pace with control on the
// satellite. Everything arrives there, in order, and the link holds throughout.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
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

// Letters only, so no shortcut forms; the order they were typed in is the order to see.
constexpr unsigned typedKeys[] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 52, 53, 54, 55, 56, 57, 58};

// A walk around a square of 8 by 8 pixels, one pixel a motion: the pointer stays where it is on
// the whole, and each position along a lap is distinct, so motions that arrive merged into one
// still show where in the walk they end.
std::pair<int, int> step(int i) {
    constexpr std::pair<int, int> sides[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return sides[(i / 8) % 4];
}

TEST(SystemUnderLoadTest, EveryKeyAndMotionArrivesInOrderWhileEveryCoreIsBusy) {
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

    // The satellite's server is read while the person types, so nothing waits in its buffers.
    InputObserver& there = scenario.onSatellite();
    there.discard();
    std::atomic<bool> typing{true};
    std::vector<ObservedInput> seen;
    std::thread reader([&] {
        auto quietSince = Clock::now();
        while (typing || Clock::now() - quietSince < 5s) {
            for (const ObservedInput& input : there.collectFor(100ms)) {
                seen.push_back(input);
                quietSince = Clock::now();
            }
        }
    });
    PersonInput& person = scenario.person();
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
        std::this_thread::sleep_until(start + i * 20ms);
        const unsigned key = typedKeys[i % std::size(typedKeys)];
        person.key(key, true);
        std::this_thread::sleep_until(start + i * 20ms + 10ms);
        person.key(key, false);
        const auto [dx, dy] = step(i);
        person.motion(dx, dy);
    }
    typing = false;
    reader.join();

    // Keys: every press and release, in the order typed.
    std::vector<int> pressed;
    int released = 0;
    double x = 0;
    double y = 0;
    // Motions: each arrival ends at a later point of the walk than the one before.
    int walked = 0;
    int motionsOutOfOrder = 0;
    auto atStep = [&](int i) {
        int px = 0;
        int py = 0;
        for (int k = 0; k < i % 32; ++k) {
            px += step(k).first;
            py += step(k).second;
        }
        return std::pair<double, double>{px, py};
    };
    for (const ObservedInput& input : seen) {
        if (input.kind == ObservedInput::Kind::keyPress) pressed.push_back(input.detail);
        if (input.kind == ObservedInput::Kind::keyRelease) ++released;
        if (input.kind != ObservedInput::Kind::motion) continue;
        x += input.dx;
        y += input.dy;
        int next = walked + 1;
        // A merged arrival covers at most a few laps; further than that is not this walk.
        while (next <= walked + 96 && atStep(next) != std::pair<double, double>{x, y}) ++next;
        if (next > walked + 96) {
            ++motionsOutOfOrder;
        } else {
            walked = next;
        }
    }
    int keysLost = 0;
    std::size_t at = 0;
    for (int i = 0; i < events; ++i) {
        if (at < pressed.size() && pressed[at] == static_cast<int>(typedKeys[i % std::size(typedKeys)])) {
            ++at;
        } else {
            ++keysLost;
        }
    }
    const int motionsLost = events - walked;
    std::printf("under load (%zu busy processes): %d of %d keys lost, %d of %d motions lost\n", load.count(), keysLost,
                events, motionsLost, events);
    EXPECT_EQ(keysLost, 0) << "keys lost or out of order\n" << scenario.logs();
    EXPECT_EQ(pressed.size(), static_cast<std::size_t>(events)) << "keys pressed more than typed";
    EXPECT_EQ(released, events) << "key releases lost";
    EXPECT_EQ(motionsLost, 0) << "motions lost\n" << scenario.logs();
    EXPECT_EQ(motionsOutOfOrder, 0) << "motions out of order";
    EXPECT_EQ((std::pair<double, double>{x, y}), atStep(events)) << "the pointer did not end where the person moved it";
}

}  // namespace
}  // namespace veltrin::testing_system
