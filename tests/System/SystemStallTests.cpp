// The whole system after a stall of the host: its application or its X server stopped for a few
// seconds while the satellite has control (a debugger, a swap storm, a suspend), then continued.
// Input comes home with nothing held, and automatic control picks up again by itself: control
// moves by gaze as before, with no one switching it on. Meanwhile no thread of either
// application that paints or runs the window's events does so at real-time priority.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "System/SystemScenario.hpp"
#include "System/ThreadPolicies.hpp"

namespace veltrin::testing_system {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned keyShift = 50;

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// A key typed at the host reaches `where` within a second.
bool typedKeyReaches(PersonInput& person, InputObserver& where) {
    where.discard();
    person.key(scenarioKey, true);
    person.key(scenarioKey, false);
    return where
        .next(
            [](const ObservedInput& input) {
                return input.kind == ObservedInput::Kind::keyPress && input.detail == static_cast<int>(scenarioKey);
            },
            1s)
        .has_value();
}

class SystemStallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto failure = scenario.start()) {
            if (failure->starts_with("FAILED") || rigRequired()) {
                GTEST_FAIL() << "the system did not start: " << *failure << "\n" << scenario.logs();
            }
            GTEST_SKIP() << "no two-computer rig here: " << *failure;
        }
    }

    SystemScenario scenario;
};

// Control with the satellite, the person holding Shift and the left button there; the host's
// application is stopped for 3 s, then its X server for 1 s. After each, nothing stays held on
// either computer, and control is back with the satellite within 10 s of the stall's end, the
// person still looking at it and switching nothing on; then it follows the gaze both ways.
// While control first moves to the satellite and both windows show it, each application's
// main thread (the lease's clock, which paints and runs the window's events) is never seen at a
// real-time policy, while the threads that carry the keys are.
TEST_F(SystemStallTest, AfterAStallOfTheHostControlMovesByGazeAgainWithoutAPress) {
    const RigComputer& host = scenario.host();
    const RigComputer& satellite = scenario.satellite();
    PersonInput& person = scenario.person();
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();

    // The input session runs (the lease's clock asked for its priority as it began); while control
    // moves to the satellite and both windows show it, each thread's policy is read.
    const pid_t apps[] = {scenario.appPid(host), scenario.appPid(satellite)};
    ThreadPolicySampler sampler({apps[0], apps[1]});
    const bool moved = scenario.turnTo(satellite, 120s).has_value();
    // The windows go on showing each tick's state; a few seconds more see every thread at work.
    std::this_thread::sleep_for(5s);
    const auto seen = sampler.stop();
    {
        SCOPED_TRACE("scheduling policies while the windows paint");
        std::string table;
        int raised = 0;
        for (const auto& one : seen) raised += one.pid == apps[0] && one.realtime > 0 ? 1 : 0;
        for (const pid_t app : apps) {
            std::vector<ThreadPolicySampler::Seen> ofApp;
            for (const auto& one : seen) {
                if (one.pid == app) ofApp.push_back(one);
            }
            table += policyTable(app == apps[0] ? "host" : "satellite", ofApp);
        }
        std::printf("threads on a core or at real-time priority while control moved to the satellite:\n%s",
                    table.c_str());
        for (const pid_t app : apps) {
            bool mainThreadSeen = false;
            for (const auto& one : seen) {
                if (one.tid != app) continue;
                mainThreadSeen = true;
                EXPECT_GT(one.running, 0) << "the main thread of " << app << " was never seen on a core\n" << table;
                EXPECT_EQ(one.realtime, 0) << "the main thread of " << app << " ran at real-time priority\n" << table;
            }
            EXPECT_TRUE(mainThreadSeen) << app;
        }
        EXPECT_GT(raised, 0) << "no thread of the host's application had real-time priority\n" << table;
    }
    ASSERT_TRUE(moved) << "control never moved to the satellite\n" << scenario.logs();

    struct Stall {
        const char* name;
        const char* program;
        std::chrono::milliseconds length;
    };
    const Stall stalls[] = {{"the host's application stopped", "app", 3000ms}, {"the host's X server stopped", "xvfb", 1000ms}};
    for (const Stall& stall : stalls) {
        SCOPED_TRACE(stall.name);
        ASSERT_TRUE(eventually([&] { return typedKeyReaches(person, scenario.onSatellite()); }, 10s))
            << "control is not with the satellite before the stall\n" << scenario.logs();
        const std::size_t pausesBefore = occurrences(scenario.logs(), "automatic control paused");
        person.key(keyShift, true);
        person.button(1, true);
        ASSERT_TRUE(eventually(
            [&] {
                return scenario.onSatellite().heldKeys().contains(keyShift) &&
                       scenario.onSatellite().heldButtons().contains(1);
            },
            5s))
            << "what the person holds did not reach the satellite\n" << scenario.logs();

        ASSERT_TRUE(scenario.rig().signal(host, stall.program, "STOP"));
        std::this_thread::sleep_for(stall.length);
        ASSERT_TRUE(scenario.rig().signal(host, stall.program, "CONT"));
        const auto continued = Clock::now();
        person.key(keyShift, false);
        person.button(1, false);

        EXPECT_TRUE(eventually(
            [&] {
                return scenario.onSatellite().heldKeys().empty() && scenario.onSatellite().heldButtons().empty() &&
                       scenario.onHost().heldKeys().empty() && scenario.onHost().heldButtons().empty();
            },
            5s))
            << "input is still held after the stall\n" << scenario.logs();
        const bool back = eventually([&] { return typedKeyReaches(person, scenario.onSatellite()); },
                                     std::chrono::duration_cast<std::chrono::milliseconds>(continued + 10s - Clock::now()));
        const double backMs = std::chrono::duration<double, std::milli>(Clock::now() - continued).count();
        std::printf("%s for %lld ms: control back with the satellite %.0f ms after it went on\n", stall.name,
                    static_cast<long long>(stall.length.count()), backMs);
        EXPECT_TRUE(back) << "control did not come back to the satellite within 10 s of the stall\n" << scenario.logs();
        EXPECT_EQ(occurrences(scenario.logs(), "automatic control paused"), pausesBefore)
            << "automatic control paused after the stall\n" << scenario.logs();
        if (!back) return;
        ASSERT_TRUE(scenario.turnTo(host, 30s)) << "turning back did not return control\n" << scenario.logs();
        ASSERT_TRUE(scenario.turnTo(satellite, 30s)) << "turning to the satellite again did not move control\n"
                                                     << scenario.logs();
    }
}

}  // namespace
}  // namespace veltrin::testing_system
