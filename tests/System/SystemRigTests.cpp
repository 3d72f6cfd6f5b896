#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "System/InputLatency.hpp"
#include "System/SystemRig.hpp"

namespace veltrin::testing_system {
namespace {

using namespace std::chrono_literals;

constexpr unsigned keyA = 38;  // "a" on the servers' default keymap

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Processes whose command line names `text`.
std::vector<std::string> processesNaming(const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream line;
        line << in.rdbuf();
        std::string words = line.str();
        for (char& c : words) {
            if (c == '\0') c = ' ';
        }
        if (words.find(text) != std::string::npos) found.push_back(pid + ": " + words);
    }
    return found;
}

std::string resolvedWithin(SystemRig& rig, const RigComputer& from, const std::string& service) {
    std::string last;
    eventually(
        [&] {
            const auto address = rig.resolve(from, service, "_veltrin-rig._tcp");
            last = address ? *address : address.error();
            return address.has_value();
        },
        20s);
    return last;
}

// The rig itself: each computer's services answer, Avahi works across the veth in both
// directions, the person's input on one X server stays there, the helper starts as its unit
// starts it and the application shows its window, and ending the rig ends every process it
// started, its X servers included, and removes its folder.
TEST(SystemRigTest, ComputersRunTheirOwnServicesAndProgramsAndLeaveNothingBehind) {
    auto rig = std::make_unique<SystemRig>();
    VELTRIN_REQUIRE_SYSTEM_RIG(*rig);
    const RigComputer host = rig->host();
    const RigComputer satellite = rig->satellite();
    ASSERT_NE(host.display, satellite.display);

    const std::string there = resolvedWithin(*rig, satellite, "veltrin-rig-host");
    EXPECT_TRUE(there == "fd57:7e1a:4b1d::1" || there == "10.251.0.1") << there;
    const std::string back = resolvedWithin(*rig, host, "veltrin-rig-satellite");
    EXPECT_TRUE(back == "fd57:7e1a:4b1d::2" || back == "10.251.0.2") << back;
    // The link can be cut and mended.
    ASSERT_TRUE(rig->setLink(false));
    ASSERT_TRUE(rig->setLink(true));

    {
        PersonInput person(host.display);
        InputObserver onHost(host.display);
        InputObserver onSatellite(satellite.display);
        ASSERT_TRUE(person.ready() && onHost.ready() && onSatellite.ready());
        person.key(keyA, true);
        person.key(keyA, false);
        person.motion(3, 0);
        const auto seen = onHost.next(
            [](const ObservedInput& input) {
                return input.kind == ObservedInput::Kind::keyPress && input.detail == static_cast<int>(keyA);
            },
            2s);
        EXPECT_TRUE(seen.has_value()) << "the person's key did not reach the host's own server";
        const auto elsewhere = onSatellite.collectFor(300ms);
        EXPECT_TRUE(elsewhere.empty()) << describe(elsewhere.front());
    }

    std::vector<pid_t> programs;
    for (const RigComputer& computer : {host, satellite}) {
        const auto helper = rig->startHelper(computer);
        ASSERT_TRUE(helper.has_value()) << helper.error();
        programs.push_back(*helper);
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(computer.runtime / "com.veltrin.rovori.injector"); },
                               20s))
            << rig->logs(computer);
        ASSERT_TRUE(rig->look(computer, SystemRig::Gaze::atThisScreen));
        const auto app = rig->startApp(computer, {rig->cameraSetting(computer)});
        ASSERT_TRUE(app.has_value()) << app.error();
        programs.push_back(*app);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const RigComputer& computer = i == 0 ? host : satellite;
        EXPECT_TRUE(eventually([&] { return viewableWindowsOf(computer.display, programs[2 * i + 1]) > 0; }, 180s))
            << computer.name << " shows no window\n" << rig->logs(computer);
        EXPECT_TRUE(rig->alive(computer, "helper")) << rig->logs(computer);
    }
    // An orderly stop of the satellite's application and helper; the host's are left to the rig.
    EXPECT_EQ(rig->stop(satellite, "app"), 0) << rig->logs(satellite);
    EXPECT_EQ(rig->stop(satellite, "helper"), 0) << rig->logs(satellite);

    const std::filesystem::path folder = rig->folder();
    rig.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
    for (pid_t pid : programs) EXPECT_TRUE(processGone(pid)) << pid;
    EXPECT_EQ(processesNaming(folder.string()), std::vector<std::string>{});
    for (const RigComputer& computer : {host, satellite}) {
        EXPECT_GT(computer.xvfb, 0);
        EXPECT_TRUE(processGone(computer.xvfb)) << computer.name << "'s Xvfb";
    }
}

}  // namespace
}  // namespace veltrin::testing_system
