// The whole system on a busy desktop: every core the test may use is kept busy three times over
// (three spinning processes per core, at normal priority) from before the computers start until
// the end, and the person types and moves the mouse at a steady 20 ms pace with control on the
// satellite. Every key arrives there, in order, motion never stops, and the link holds throughout.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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

// Busy processes for every core this process may run on, three unless VELTRIN_BUSY_PER_CORE
// says how many; ended with the object.
class BusyCores {
public:
    BusyCores() {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        int perCore = 3;
        if (const char* asked = std::getenv("VELTRIN_BUSY_PER_CORE")) perCore = std::clamp(std::atoi(asked), 0, 8);
        for (int i = 0; i < perCore * count; ++i) {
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

// The movements a server reported, summed, and how many of the person's one-pixel motions they
// carry.
struct MotionSeen {
    int x = 0;
    int y = 0;
    int steps = 0;
    void add(const ObservedInput& input) {
        const auto dx = static_cast<int>(std::lround(input.dx));
        const auto dy = static_cast<int>(std::lround(input.dy));
        x += dx;
        y += dy;
        steps += std::abs(dx) + std::abs(dy);
    }
};

// How many times `what` occurs in `text`.
std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

const char* placeName(TypedKeysSeen::Where where) {
    switch (where) {
        case TypedKeysSeen::Where::satellite: return "the satellite";
        case TypedKeysSeen::Where::host: return "the host";
        case TypedKeysSeen::Where::lost: break;
    }
    return "neither computer";
}

// What the person feels on a desktop busy three times over: every key typed lands on the
// satellite (none on the host, none lost), every release reaches the computer of its press,
// motion never stops for a second and the satellite's pointer ends where the motions sent put
// it; no thread at real-time priority runs past its bound. It keeps every core it may run on busy
// for the whole run, so ctest runs it alone (RUN_SERIAL, tests/LongTests.cmake). By hand, run it
// alone and pinned, as often as a table needs:
//   taskset -c 0-3 tests_System --gtest_repeat=10 \
//       --gtest_filter='SystemUnderLoadTest.EveryKeyAndMotionArrivesInOrderWhileEveryCoreIsBusy'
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
    const std::size_t pausesBefore = occurrences(scenario.logs(), "automatic control paused");

    // Both servers are read while the person types, so nothing waits in their buffers.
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
    const auto [startX, startY] = scenario.onSatellite().pointer();
    std::vector<ObservedInput> seen;
    std::vector<ObservedInput> seenHome;
    std::thread reader = read(scenario.onSatellite(), seen);
    std::thread homeReader = read(scenario.onHost(), seenHome);
    PersonInput& person = scenario.person();
    // The host's server would scale quick movements, and the satellite's those the helper posts
    // as one after a late moment gathered them; one pixel must stay one pixel to be counted.
    ASSERT_TRUE(person.withoutAcceleration());
    ASSERT_TRUE(scenario.onSatellite().withoutPostedAcceleration());
    // The order they were typed in is the order to see.
    const std::vector<int> typed = typingOrder(events);
    int movedX = 0;
    int movedY = 0;
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
        std::this_thread::sleep_until(start + i * 20ms);
        const auto key = static_cast<unsigned>(typed[static_cast<std::size_t>(i)]);
        person.key(key, true);
        std::this_thread::sleep_until(start + i * 20ms + 10ms);
        person.key(key, false);
        const auto [dx, dy] = step(i);
        person.motion(dx, dy);
        movedX += dx;
        movedY += dy;
    }
    typing = false;
    reader.join();
    homeReader.join();

    // Keys: every press in the order typed, on the satellite (a repeat the server makes of a key
    // whose release came late is not a loss); every release where its press went, so no key is
    // left held on either computer.
    std::vector<int> pressed;
    std::vector<int> pressedHome;
    for (const ObservedInput& input : seenHome) {
        if (input.kind == ObservedInput::Kind::keyPress) pressedHome.push_back(input.detail);
    }
    // Motion crosses the link as running totals the satellite posts as it gets them, so its
    // events are not the person's one by one; what shows a lane or a session gone is a pause:
    // with a motion every 20 ms, none for a second. The raw movements a server reports are what
    // reached it before any scaling of its own (on the satellite what its helper posted, on the
    // host what came home), and each of the person's motions is one pixel, so their lengths
    // count the motions that arrived, however a late moment gathered them.
    std::vector<Clock::time_point> moved;
    MotionSeen there;
    for (const ObservedInput& input : seen) {
        if (input.kind == ObservedInput::Kind::keyPress) pressed.push_back(input.detail);
        if (input.kind == ObservedInput::Kind::motion) {
            moved.push_back(input.at);
            there.add(input);
        }
    }
    MotionSeen home;
    for (const ObservedInput& input : seenHome) {
        if (input.kind == ObservedInput::Kind::motion) home.add(input);
    }
    const int motionsLost = events - there.steps - home.steps;
    const TypedKeysSeen keys = followTypedKeys(typed, pressed, pressedHome);
    const std::set<int> heldThere = scenario.onSatellite().heldKeys();
    const std::set<int> heldHome = scenario.onHost().heldKeys();
    const auto [endX, endY] = scenario.onSatellite().pointer();
    Clock::duration longestPause = moved.empty() ? Clock::duration::max() : moved.front() - start;
    for (std::size_t i = 1; i < moved.size(); ++i) longestPause = std::max(longestPause, moved[i] - moved[i - 1]);
    const double pauseMs = std::chrono::duration<double, std::milli>(longestPause).count();
    const std::string logs = scenario.logs();
    const std::size_t pauses = occurrences(logs, "automatic control paused") - pausesBefore;
    // Read before the programs are told to stop: a thread that ran past its real-time bound.
    const std::size_t priorityDrops = occurrences(logs, "real-time priority dropped");
    std::printf("under load (%zu busy processes): %d of %d keys lost, %d went to the host, %zu releases lost, "
                "%zu motion events seen, longest pause %.0f ms, %d of %d motions lost, %d went to the host, "
                "pointer off by (%d, %d) from the motions posted there, %zu pauses, %zu real-time priority drops\n",
                load.count(), keys.lost, events, keys.home, heldThere.size() + heldHome.size(), moved.size(), pauseMs,
                motionsLost, events, home.steps, endX - (startX + there.x), endY - (startY + there.y), pauses,
                priorityDrops);
    // Which thread each drop came to.
    for (std::size_t at = logs.find("real-time priority dropped"); at != std::string::npos;
         at = logs.find("real-time priority dropped", at + 1)) {
        const std::size_t begin = logs.rfind('\n', at) + 1;
        std::printf("  %s\n", logs.substr(begin, logs.find('\n', at) - begin).c_str());
    }
    // For each key lost or left held: which key, and where the keys around it went.
    for (std::size_t i = 0; i < keys.where.size(); ++i) {
        if (keys.where[i] != TypedKeysSeen::Where::lost) continue;
        std::printf("  key %zu (code %d) reached neither computer; the one before went to %s, the one after to %s\n", i,
                    typed[i], i > 0 ? placeName(keys.where[i - 1]) : "nothing",
                    i + 1 < keys.where.size() ? placeName(keys.where[i + 1]) : "nothing");
    }
    const auto printHeld = [&](const std::set<int>& held, const char* on) {
        for (const int code : held) {
            std::string pressesWent;
            for (std::size_t i = 0; i < typed.size(); ++i) {
                if (typed[i] == code && keys.where[i] != TypedKeysSeen::Where::lost) {
                    pressesWent = placeName(keys.where[i]);  // the last press of it
                }
            }
            std::printf("  key code %d left held on %s; its last press went to %s\n", code, on,
                        pressesWent.empty() ? "neither computer" : pressesWent.c_str());
        }
    };
    printHeld(heldThere, "the satellite");
    printHeld(heldHome, "the host");
    EXPECT_EQ(keys.lost, 0) << "keys lost or out of order\n" << logs;
    EXPECT_EQ(keys.home, 0) << "keys typed at the satellite landed on the host\n" << logs;
    EXPECT_TRUE(keys.lastOnSatellite) << "control did not come back to the satellite\n" << logs;
    EXPECT_TRUE(heldThere.empty() && heldHome.empty()) << "key releases lost\n" << logs;
    EXPECT_LT(longestPause, 1s) << "motion stopped arriving\n" << logs;
    // The satellite's server moves the pointer by exactly what its helper posted: nothing scales
    // the person's movements there.
    EXPECT_EQ(endX, startX + there.x) << "the satellite moved the pointer by more or less than was posted\n" << logs;
    EXPECT_EQ(endY, startY + there.y) << "the satellite moved the pointer by more or less than was posted\n" << logs;
    // Every motion reaches one computer, once: a key that follows motion not yet closed sends
    // the anchor's final totals ahead of it on the reliable path, whatever became of the
    // snapshots in flight.
    EXPECT_EQ(motionsLost, 0) << "motion lost on the way (or posted twice, below zero)\n" << logs;
    EXPECT_LE(std::abs(endX - (startX + movedX)) + std::abs(endY - (startY + movedY)), motionsLost + home.steps)
        << "the satellite's pointer is further off than the motions lost or sent home explain\n" << logs;
    EXPECT_EQ(pauses, 0U) << "automatic control paused\n" << logs;
    // No thread ran unbounded work at real-time priority: none was put back.
    EXPECT_EQ(priorityDrops, 0U) << "a thread at real-time priority ran past its bound\n" << logs;
}

// Both programs on both computers started and stopped again and again on a desktop busy three
// times over: no start ends in a crash (a signal other than the stop's, or a sanitizer's report)
// and no X connection reads XInput it has not set up (Xlib's "ignoring invalid extension opcode"
// line). Each round starts both applications (each starts its helper's unit itself), gives them
// six seconds, the time their X connections open on their threads, and stops them and their
// helpers. VELTRIN_STARTS rounds (200 unless set); off by default: at 200 rounds it keeps the
// cores busy for most of an hour. Run it alone and pinned, with its load on the same cores:
//   VELTRIN_STARTS=200 taskset -c 0-1 tests_System --gtest_also_run_disabled_tests \
//       --gtest_filter='SystemUnderLoadTest.DISABLED_BothProgramsStartAndStopWithoutACrash'
TEST(SystemUnderLoadTest, DISABLED_BothProgramsStartAndStopWithoutACrash) {
    int rounds = 200;
    if (const char* asked = std::getenv("VELTRIN_STARTS")) rounds = std::max(1, std::atoi(asked));
    BusyCores load;
    SystemScenario scenario;
    if (const auto failure = scenario.start()) {
        if (failure->starts_with("FAILED") || rigRequired()) {
            GTEST_FAIL() << "the system did not start: " << *failure << "\n" << scenario.logs();
        }
        GTEST_SKIP() << "no two-computer rig here: " << *failure;
    }
    SystemRig& rig = scenario.rig();
    const std::vector<const RigComputer*> computers = {&scenario.host(), &scenario.satellite()};
    std::map<std::string, int> outcomes;  // "<computer> <program> <how it ended>" -> how often
    int crashes = 0;
    int opcodeLines = 0;
    std::string firstProblem;
    const auto note = [&](const std::string& problem, const std::string& log) {
        if (firstProblem.empty()) firstProblem = problem + "\n" + log;
    };
    // Stops one program and reads what it logged since it started. Ended by the stop's SIGTERM
    // (143, before its handler was installed) or killed after 8 s (137) is slow, not a crash; a
    // helper the application's stop already ended through its unit has no status here.
    const auto stopAndRead = [&](const RigComputer& computer, const std::string& program, int round) {
        const auto status = rig.stop(computer, program);
        const std::string log = rig.log(computer, program);
        const int code = status ? *status : 0;
        ++outcomes[computer.name + " " + program + " " +
                   (status ? "exit status " + std::to_string(code) : "stopped through its unit")];
        const bool reported = log.find("Sanitizer") != std::string::npos ||
                              log.find("Segmentation fault") != std::string::npos;
        if ((code != 0 && code != 137 && code != 143) || reported) {
            ++crashes;
            note(computer.name + "'s " + program + " ended with " + std::to_string(code) + " in round " +
                     std::to_string(round),
                 log);
        }
        const auto lines = static_cast<int>(occurrences(log, "invalid extension opcode"));
        if (lines > 0) {
            note(computer.name + "'s " + program + " read XInput it had not set up in round " + std::to_string(round), log);
        }
        opcodeLines += lines;
    };
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            for (const RigComputer* computer : computers) {
                ASSERT_TRUE(scenario.startApp(*computer).has_value()) << "round " << round;
            }
        }
        std::this_thread::sleep_for(6s);
        for (const RigComputer* computer : computers) {
            stopAndRead(*computer, "app", round);
            stopAndRead(*computer, "helper", round);
        }
        if (round % 10 == 9) {
            std::printf("round %d: %d crashes, %d opcode lines so far\n", round + 1, crashes, opcodeLines);
            std::fflush(stdout);
        }
    }
    std::printf("%d rounds of starting and stopping both programs on both computers (%zu busy processes): "
                "%d crashes, %d \"invalid extension opcode\" lines\n",
                rounds, load.count(), crashes, opcodeLines);
    for (const auto& [what, count] : outcomes) std::printf("  %s: %d\n", what.c_str(), count);
    EXPECT_EQ(crashes, 0) << firstProblem;
    EXPECT_EQ(opcodeLines, 0) << firstProblem;
}

}  // namespace
}  // namespace veltrin::testing_system
