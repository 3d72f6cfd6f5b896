// The whole system on the two-computer rig: both computers set up as a person would have set
// them up (roles, pairing by invitation, camera, calibration), then only the real programs run.
// The person's gaze, a recorded face on each computer's camera, moves the keyboard and mouse
// between the computers; every return path gives them back; the latency of the path is
// measured against the true floor: an X server to itself with no program of ours grabbing
// anything on it (a third Xvfb), and against a bare relay of the same chain of wakes between
// that server and a fourth.

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "System/BareRelay.hpp"
#include "System/SystemScenario.hpp"
#include "System/ThreadWakes.hpp"
#include "XvfbServer.hpp"

namespace veltrin::testing_system {
namespace {

using namespace std::chrono_literals;

constexpr unsigned keyShift = 50;
constexpr unsigned keyControl = 37;
constexpr unsigned keyAlt = 64;
constexpr unsigned keySuper = 133;
constexpr unsigned keyEscape = 9;
// The windowed application's process name as /proc shows it (15 characters at most).
constexpr const char* hostApplicationName = "VeltrinRovoriAp";
// Wakes per key event of the host's main thread and Qt's threads together: none is on a key's
// path (the main thread hears what the host holds only while a return waits for a release), so
// what is left is noise around the quiet rate.
constexpr double hostOffPathWakesBound = 0.5;

bool isScenarioKeyPress(const ObservedInput& input) {
    return input.kind == ObservedInput::Kind::keyPress && input.detail == static_cast<int>(scenarioKey);
}

// A key typed at the host reaches `where` within a second.
bool typedKeyReaches(PersonInput& person, InputObserver& where) {
    where.discard();
    person.key(scenarioKey, true);
    person.key(scenarioKey, false);
    return where.next(isScenarioKeyPress, 1s).has_value();
}

// A key typed at the host does not reach `where` within `window`.
bool typedKeyStaysAway(PersonInput& person, InputObserver& where, std::chrono::milliseconds window) {
    where.discard();
    person.key(scenarioKey, true);
    person.key(scenarioKey, false);
    return !where.next(isScenarioKeyPress, window).has_value();
}

double milliseconds(SystemScenario::Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// How busy the machine was around a timing, so that figures from different runs compare: the
// one-minute load average and the cores this process (and every program it starts) may use.
std::string machineLoad() {
    double load[1] = {-1};
    const int got = getloadavg(load, 1);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : -1;
    char text[96];
    std::snprintf(text, sizeof text, "load average %.2f, %d cores allowed", got == 1 ? load[0] : -1.0, cores);
    return text;
}

class SystemScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto failure = scenario.start()) {
            if (failure->starts_with("FAILED") || rigRequired()) {
                GTEST_FAIL() << "the system did not start: " << *failure << "\n" << scenario.logs();
            }
            GTEST_SKIP() << "no two-computer rig here: " << *failure;
        }
    }

    // The person holds the left button, and Shift unless `withShift` is false, at the host while
    // the satellite has control; it arrives there.
    void holdOnSatellite(bool withShift = true) {
        if (withShift) scenario.person().key(keyShift, true);
        scenario.person().button(1, true);
        ASSERT_TRUE(eventually(
            [&] {
                return (!withShift || scenario.onSatellite().heldKeys().contains(keyShift)) &&
                       scenario.onSatellite().heldButtons().contains(1);
            },
            5s))
            << "what the person holds did not reach the satellite\n" << scenario.logs();
    }

    // What a return path must leave: nothing held on the satellite, the host's own input back.
    void expectEverythingReleased(const std::string& path) {
        EXPECT_TRUE(eventually(
            [&] { return scenario.onSatellite().heldKeys().empty() && scenario.onSatellite().heldButtons().empty(); },
            5s))
            << path << ": the satellite still holds input\n" << scenario.logs();
        scenario.person().key(keyShift, false);
        scenario.person().button(1, false);
        EXPECT_TRUE(eventually([&] { return typedKeyReaches(scenario.person(), scenario.onHost()); }, 10s))
            << path << ": the host's own keyboard does not work again\n" << scenario.logs();
    }

    // Control back with the satellite after a return path, which pauses automatic control
    // until the person switches it on again.
    void turnBackToSatellite(const std::string& after) {
        ASSERT_TRUE(scenario.turnTo(scenario.host(), 30s)) << after << "\n" << scenario.logs();
        if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << after << ": " << *failure << "\n" << scenario.logs();
        ASSERT_TRUE(scenario.turnTo(scenario.satellite(), 120s))
            << "control did not come back to the satellite after " << after << "\n" << scenario.logs();
    }

    SystemScenario scenario;
};

TEST_F(SystemScenarioTest, GazeMovesInputToTheComputerLookedAtAndBack) {
    const RigComputer& host = scenario.host();
    const RigComputer& satellite = scenario.satellite();
    PersonInput& person = scenario.person();
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();

    // The true floor: XTest to XInput2 on an X server where nothing of ours runs.
    std::vector<LatencyRow> table;
    LatencySummary keyFloor;
    {
        auto& server = testing_x11::XvfbServer::shared();
        ASSERT_TRUE(server.displayName().has_value()) << "no X server for the floor: " << server.unavailableReason();
        PersonInput floorPerson(*server.displayName());
        InputObserver floorObserver(*server.displayName());
        ASSERT_TRUE(floorPerson.ready() && floorObserver.ready()) << "the floor's server has no Xvfb devices";
        const auto keys = keyLatencies(floorPerson, floorObserver, 500, scenarioKey, 2s);
        ASSERT_TRUE(keys.has_value()) << keys.error();
        keyFloor = summarize(*keys);
        table.push_back({"key press, true floor (no program between)", keyFloor});
        const auto motion = motionLatencies(floorPerson, floorObserver, 500, 2s);
        ASSERT_TRUE(motion.has_value()) << motion.error();
        table.push_back({"pointer motion, true floor", summarize(*motion)});
    }

    // The host X server to itself while the host has its own input: its tap passes every event on.
    ASSERT_TRUE(scenario.turnTo(host, 120s)) << "the host never had its own input\n" << scenario.logs();
    {
        const auto keys = keyLatencies(person, scenario.onHost(), 500, scenarioKey, 2s);
        ASSERT_TRUE(keys.has_value()) << keys.error();
        table.push_back({"key press, host X server to itself", summarize(*keys)});
        const auto motion = motionLatencies(person, scenario.onHost(), 500, 2s);
        ASSERT_TRUE(motion.has_value()) << motion.error();
        table.push_back({"pointer motion, host X server to itself", summarize(*motion)});
    }

    // Discovery through Avahi and the authenticated link: the first turn to the satellite.
    // Meanwhile the host's pointer rests one pixel inside the bottom-right corner of its screen
    // (1280x1024, one display), whatever the person's mouse does, and comes back where it was.
    const std::pair<int, int> hostPointer = scenario.onHost().pointer();
    const std::pair<int, int> parkingPoint{1279, 1023};
    ASSERT_TRUE(scenario.turnTo(satellite, 120s)) << "control never moved to the satellite\n" << scenario.logs();
    EXPECT_TRUE(typedKeyStaysAway(person, scenario.onHost(), 300ms)) << "the host's own windows still get the keys";
    person.motion(-200, -200);
    person.sync();
    EXPECT_TRUE(eventually([&] { return scenario.onHost().pointer() == parkingPoint; }, 5s))
        << "the host's pointer is not parked while the satellite has control\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(host, 10s)) << "turning back did not return control\n" << scenario.logs();
    EXPECT_TRUE(eventually([&] { return scenario.onHost().pointer() == hostPointer; }, 5s))
        << "the host's pointer did not come back where the person left it\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(satellite, 10s)) << "turning to the satellite again did not move control\n"
                                                 << scenario.logs();

    // Turning back and forth, each switch timed from the moment the faces change.
    std::vector<double> switches;
    for (int round = 0; round < 3; ++round) {
        const auto back = scenario.turnTo(host, 10s);
        ASSERT_TRUE(back.has_value()) << "turning back did not return control\n" << scenario.logs();
        switches.push_back(milliseconds(*back));
        const auto there = scenario.turnTo(satellite, 10s);
        ASSERT_TRUE(there.has_value()) << "turning to the satellite again did not move control\n" << scenario.logs();
        switches.push_back(milliseconds(*there));
    }
    table.push_back({"gaze switch, face changed to key seen there", summarize(switches)});

    // Latency across the link, control with the satellite, and how many threads of ours each
    // key event wakes on either computer, net of how often they wake in the quiet before.
    {
        scenario.onSatellite().unfocusWindows();
        const ThreadReading quietHost = readThreadsOn(host.display);
        const ThreadReading quietSatellite = readThreadsOn(satellite.display);
        std::this_thread::sleep_for(3s);
        const ThreadReading busyHost = readThreadsOn(host.display);
        const ThreadReading busySatellite = readThreadsOn(satellite.display);
        const auto keys = keyLatencies(person, scenario.onSatellite(), 500, scenarioKey, 2s);
        const ThreadReading doneHost = readThreadsOn(host.display);
        const ThreadReading doneSatellite = readThreadsOn(satellite.display);
        ASSERT_TRUE(keys.has_value()) << keys.error() << "\n" << scenario.logs();
        const LatencySummary acrossTheLink = summarize(*keys);
        table.push_back({"key press, host X server to satellite's", acrossTheLink});
        std::printf("key press p50 across the link: %.1f times the true floor\n",
                    keyFloor.p50 > 0 ? acrossTheLink.p50 / keyFloor.p50 : 0.0);

        const int keyEvents = 2 * static_cast<int>(keys->size());
        const auto onHost = wakesPerEvent(quietHost, busyHost, busyHost, doneHost, keyEvents);
        const auto onSatellite = wakesPerEvent(quietSatellite, busySatellite, busySatellite, doneSatellite, keyEvents);
        std::printf("wakes per key event (press or release) by thread, net of the quiet before:\n%s%s",
                    wakesTable("host", onHost).c_str(), wakesTable("satellite", onSatellite).c_str());
        // On the host a key's path is the tap's thread alone: Qt's threads (its event reader,
        // its pool) have nothing to do with a key, the main thread only with what it changes.
        double hostOffPath = 0;
        for (const ThreadWakes& w : onHost) {
            if (w.process != hostApplicationName) continue;
            if (w.tid == w.pid || w.thread == "Thread (pooled)" || w.thread.starts_with("QXcb")) hostOffPath += w.perEvent;
        }
        EXPECT_LT(hostOffPath, hostOffPathWakesBound) << wakesTable("host", onHost);

        // The same chain of wakes with none of our work in it, in the same run: what is left
        // between the two is ours.
        auto& from = testing_x11::XvfbServer::shared();
        testing_x11::XvfbServer to;
        ASSERT_TRUE(to.displayName().has_value()) << "no X server for the relay: " << to.unavailableReason();
        PersonInput relayPerson(*from.displayName());
        InputObserver relayObserver(*to.displayName());
        const BareRelay relay(*from.displayName(), *to.displayName());
        ASSERT_TRUE(relayPerson.ready() && relayObserver.ready() && relay.ready()) << "the bare relay could not start";
        const auto relayed = keyLatencies(relayPerson, relayObserver, 500, scenarioKey, 2s);
        ASSERT_TRUE(relayed.has_value()) << relayed.error();
        const LatencySummary bare = summarize(*relayed);
        table.push_back({"key press, bare relay between two X servers", bare});
        std::printf("key press p50 across the link: %.3f ms, bare relay %.3f ms, %.2f times the relay (%s)\n",
                    acrossTheLink.p50, bare.p50, bare.p50 > 0 ? acrossTheLink.p50 / bare.p50 : 0.0,
                    machineLoad().c_str());
        const auto motion = motionLatencies(person, scenario.onSatellite(), 500, 2s);
        ASSERT_TRUE(motion.has_value()) << motion.error() << "\n" << scenario.logs();
        table.push_back({"pointer motion, host X server to satellite's", summarize(*motion)});
    }
    std::printf("programs measured: %s\n%s", VELTRIN_SYSTEM_PROGRAMS_BUILD, latencyTable(table).c_str());
}

// Cancelling a reconfiguration brings back the configuration in force as a fresh start does:
// control moves by gaze again.
TEST_F(SystemScenarioTest, ACancelledReconfigurationLeavesControlMovingByGaze) {
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(scenario.satellite(), 120s)) << "control never moved to the satellite\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(scenario.host(), 30s)) << scenario.logs();

    if (const auto failure = scenario.reconfigureHostAndCancel()) FAIL() << *failure << "\n" << scenario.logs();
    // Reconfiguring switched automatic control off; the person switches it on again.
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    EXPECT_TRUE(scenario.turnTo(scenario.satellite(), 120s))
        << "control did not move by gaze after the reconfiguration was cancelled\n" << scenario.logs();
}

// After a panic, set-up asked for on the command line and cancelled leaves control as it was:
// re-armed and switched on again, it moves by gaze.
TEST_F(SystemScenarioTest, ASetUpAskedForAfterAPanicAndCancelledLeavesControlMovingByGaze) {
    PersonInput& person = scenario.person();
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(scenario.satellite(), 120s)) << "control never moved to the satellite\n" << scenario.logs();
    for (unsigned key : {keyControl, keyAlt, keySuper, keyEscape}) person.key(key, true);
    for (unsigned key : {keyEscape, keySuper, keyAlt, keyControl}) person.key(key, false);
    ASSERT_TRUE(typedKeyStaysAway(person, scenario.onSatellite(), 3000ms))
        << "control stayed with the satellite after a panic\n" << scenario.logs();

    // The person looks back at the host meanwhile, so the turn below is one control follows.
    scenario.rig().look(scenario.satellite(), SystemRig::Gaze::away);
    scenario.rig().look(scenario.host(), SystemRig::Gaze::atThisScreen);
    if (const auto failure = scenario.setUpHostFromTheCommandLineAndCancel()) FAIL() << *failure << "\n" << scenario.logs();
    // The panic still holds control at home until the person re-arms it; the set-up switched
    // automatic control off.
    if (const auto failure = scenario.rearm()) FAIL() << *failure << "\n" << scenario.logs();
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    EXPECT_TRUE(scenario.turnTo(scenario.satellite(), 120s))
        << "control did not move by gaze after set-up was cancelled\n" << scenario.logs();
}

TEST_F(SystemScenarioTest, EveryReturnPathGivesInputBack) {
    const RigComputer& host = scenario.host();
    const RigComputer& satellite = scenario.satellite();
    PersonInput& person = scenario.person();
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(satellite, 120s)) << "control never moved to the satellite\n" << scenario.logs();

    // Return paths, each from control with the satellite and input held there.
    {
        SCOPED_TRACE("link cut");
        holdOnSatellite();
        ASSERT_TRUE(scenario.rig().setLink(false));
        expectEverythingReleased("link cut");
        ASSERT_TRUE(scenario.rig().setLink(true));
        turnBackToSatellite("the link came back");
    }
    {
        SCOPED_TRACE("satellite's helper killed");
        holdOnSatellite();
        ASSERT_TRUE(scenario.rig().signal(satellite, "helper", "KILL"));
        // The X server keeps what a killed client pressed. The user's service manager starts
        // the helper again (its unit: Restart=on-failure, RestartSec=2), and a helper releases
        // every key and button as it starts.
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(scenario.restartHelper(satellite).has_value());
        expectEverythingReleased("helper killed");
        turnBackToSatellite("a new helper");
    }
    for (const RigComputer* locked : {&satellite, &host}) {
        SCOPED_TRACE("screen locked on the " + locked->name);
        holdOnSatellite();
        // The satellite's locker tells logind it has locked; the host's, like i3lock under
        // xss-lock, never does: logind's Lock is all there is.
        const bool setsLockedHint = locked == &satellite;
        if (setsLockedHint) scenario.login(*locked).setLockedHint(true);
        scenario.login(*locked).emitLock();
        expectEverythingReleased(locked->name + " screen lock");
        if (setsLockedHint) scenario.login(*locked).setLockedHint(false);
        scenario.login(*locked).emitUnlock();
        turnBackToSatellite("the " + locked->name + " screen unlocked");
    }
    {
        SCOPED_TRACE("lease lapse: the satellite's application stopped");
        holdOnSatellite();
        ASSERT_TRUE(scenario.rig().signal(satellite, "app", "KILL"));
        expectEverythingReleased("satellite application stopped");
        ASSERT_TRUE(scenario.startApp(satellite).has_value());
        turnBackToSatellite("a new application");
    }
    {
        SCOPED_TRACE("panic shortcut");
        holdOnSatellite(false);  // Shift would make it another shortcut
        for (unsigned key : {keyControl, keyAlt, keySuper, keyEscape}) person.key(key, true);
        for (unsigned key : {keyEscape, keySuper, keyAlt, keyControl}) person.key(key, false);
        expectEverythingReleased("panic");
        // The person still looks at the satellite: control stays with the host.
        EXPECT_TRUE(typedKeyStaysAway(person, scenario.onSatellite(), 3000ms))
            << "control went back after a panic\n" << scenario.logs();
        if (const auto failure = scenario.rearm()) FAIL() << *failure << "\n" << scenario.logs();
        turnBackToSatellite("re-arming after the panic");
    }
}

// A person turns their head as far as people do to look at the other computer: the camera
// looked away from sees a face turned about 60 or 75 degrees (photographs of the wide head-pose
// set, each the only face in it), the other a frontal face. Every switch, either way, comes
// within the latency the gate allows.
struct FarTurnCase {
    const char* name;
    const char* photograph;  // labels.csv: yaw -60.9, pitch -25.6; yaw 75.0, pitch -3.4
};

void PrintTo(const FarTurnCase& turnCase, std::ostream* out) { *out << turnCase.name; }

// The latencies of the gaze switches a journal records towards `to`:
// {"from":…,"kind":"switch",…,"latencyMs":…,"to":"<to>",…}.
std::vector<double> switchDecisionLatencies(const std::string& journal, const std::string& to) {
    std::vector<double> latencies;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"kind\":\"switch\"") == std::string::npos) continue;
        if (line.find("\"to\":\"" + to + "\"") == std::string::npos) continue;
        const auto at = line.find("\"latencyMs\":");
        if (at != std::string::npos) latencies.push_back(std::strtod(line.c_str() + at + 12, nullptr));
    }
    return latencies;
}

class SystemFarTurnTest : public SystemScenarioTest, public ::testing::WithParamInterface<FarTurnCase> {};

TEST_P(SystemFarTurnTest, InputFollowsAHeadTurnedFarTowardsTheOtherComputerWithinTheGatesLatency) {
    scenario.rig().turnAwayAs(std::filesystem::path(VELTRIN_TESTDATA_DIR) / "head-pose-wide" / GetParam().photograph);
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(scenario.satellite(), 120s)) << "control never moved to the satellite\n" << scenario.logs();

    // Five runs, each a turn back to the host and again to the satellite.
    const std::size_t journalBefore = scenario.rig().journal(scenario.host()).size();
    std::vector<double> switches, toHost, toSatellite;
    for (int run = 0; run < 5; ++run) {
        for (const RigComputer* computer : {&scenario.host(), &scenario.satellite()}) {
            const auto latency = scenario.turnTo(*computer, 10s);
            ASSERT_TRUE(latency.has_value()) << "turning to the " << computer->name << " in run " << run + 1
                                             << " did not move control\n" << scenario.logs();
            switches.push_back(milliseconds(*latency));
            (computer == &scenario.host() ? toHost : toSatellite).push_back(milliseconds(*latency));
        }
    }
    const LatencySummary summary = summarize(switches);
    // Each way apart, beside the host journal's decision latencies: from the looked-at
    // computer's first confident look to the arbiter's decision. Turning to the host, the
    // satellite's camera sees the far-turned face; turning to the satellite, the host's.
    const std::string journal = scenario.rig().journal(scenario.host()).substr(journalBefore);
    std::printf("%s", latencyTable({
                          {std::string("gaze switch, looked away from at ") + GetParam().name, summary},
                          {"  to the host (far face on the satellite's camera)", summarize(toHost)},
                          {"  to the satellite (far face on the host's camera)", summarize(toSatellite)},
                          {"  decided, to the host (journal)", summarize(switchDecisionLatencies(journal, "host"))},
                          {"  decided, to the satellite (journal)", summarize(switchDecisionLatencies(journal, "satellite"))},
                      })
                          .c_str());
    EXPECT_LE(summary.p95, 1500.0) << scenario.logs();
}

INSTANTIATE_TEST_SUITE_P(HeadTurn, SystemFarTurnTest,
                         ::testing::Values(FarTurnCase{"About60Degrees", "pub010.jpg"},
                                           FarTurnCase{"About75Degrees", "pub036.jpg"}),
                         [](const ::testing::TestParamInfo<FarTurnCase>& info) { return std::string(info.param.name); });

// No provisioning: the person sets both computers up in their windows, as the README says,
// and the satellite's application registers its own helper; then input follows the gaze. The
// satellite finds the host through Avahi, or, with no avahi-daemon on either computer, by the
// host's address typed into its manual-address form.
struct SetUpCase {
    const char* name;
    SystemScenario::Discovery discovery;
};

// Test names stay the same from run to run.
void PrintTo(const SetUpCase& setUpCase, std::ostream* out) { *out << setUpCase.name; }

class SystemSetUpTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SystemSetUpTest, APersonSetsBothComputersUpInTheirWindowsAndInputFollowsTheGaze) {
    SystemScenario scenario;
    if (const auto failure = scenario.start(Pairing::genuine, GetParam().discovery, SystemScenario::SetUp::throughTheWindows)) {
        if (failure->starts_with("FAILED") || rigRequired()) {
            GTEST_FAIL() << "the system did not start: " << *failure << "\n" << scenario.logs();
        }
        GTEST_SKIP() << "no two-computer rig here: " << *failure;
    }
    if (const auto failure = scenario.helperRegisteredByApplication(scenario.satellite())) {
        ADD_FAILURE() << *failure << "\n" << scenario.logs();
    }
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    ASSERT_TRUE(scenario.turnTo(scenario.satellite(), 120s)) << "control never moved to the satellite\n" << scenario.logs();
    EXPECT_TRUE(typedKeyStaysAway(scenario.person(), scenario.onHost(), 300ms)) << "the host's own windows still get the keys";
    EXPECT_TRUE(scenario.turnTo(scenario.host(), 10s)) << "turning back did not return control\n" << scenario.logs();

    // Set-up begun again and cancelled leaves what the person set up: control moves by gaze.
    if (const auto failure = scenario.reconfigureHostAndCancel()) FAIL() << *failure << "\n" << scenario.logs();
    if (const auto failure = scenario.switchAutomaticControlOn()) FAIL() << *failure << "\n" << scenario.logs();
    EXPECT_TRUE(scenario.turnTo(scenario.satellite(), 120s))
        << "control did not move by gaze after the reconfiguration was cancelled\n" << scenario.logs();
}

INSTANTIATE_TEST_SUITE_P(Discovery, SystemSetUpTest,
                         ::testing::Values(SetUpCase{"Avahi", SystemScenario::Discovery::avahi},
                                           SetUpCase{"ManualAddressWithoutAvahi", SystemScenario::Discovery::manualAddress}),
                         [](const ::testing::TestParamInfo<SetUpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrin::testing_system
