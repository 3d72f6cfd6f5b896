#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "Support/SandboxScript.hpp"

namespace veltrin::testing_system {

// One of the rig's two computers as the test sees it from outside.
struct RigComputer {
    std::string name;        // "host" or "satellite"
    std::string display;     // ":N", its Xvfb
    std::string sessionBus;  // D-Bus addresses
    std::string systemBus;
    std::filesystem::path runtime;  // its user's runtime folder
    std::filesystem::path home;     // what its programs see as the user's home
    std::filesystem::path folder;   // its programs' logs: <name>.log
    std::string address;            // its IPv4 address on the link
    pid_t xvfb = -1;
};

// Two computers for the system test (the system-rig script beside this file): network, mount
// and host-name namespaces of their own joined by a veth pair, each with its own system bus
// and avahi-daemon, a session bus with an unlocked gnome-keyring, an Xvfb, a runtime folder and
// a home. Programs run inside a computer by name; everything the rig started ends, and its
// folder is removed, when the rig is destroyed or the test process ends in any way.
class SystemRig {
public:
    SystemRig();

    // Starts both computers. Nothing once they run; else why not, starting with "FAILED"
    // where it should have worked (or where the environment variable CI is set).
    std::optional<std::string> start();

    const RigComputer& host() const { return host_; }
    const RigComputer& satellite() const { return satellite_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Runs `words` inside `computer` with exactly `environment` ("NAME=value" entries); its
    // output goes to the computer's `<name>.log`.
    std::expected<pid_t, std::string> spawn(const RigComputer& computer, const std::string& name,
                                            const std::vector<std::string>& environment,
                                            const std::vector<std::string>& words);
    // The same, waited for (60 s at most): the exit status.
    std::expected<int, std::string> run(const RigComputer& computer, const std::string& name,
                                         const std::vector<std::string>& environment,
                                         const std::vector<std::string>& words);
    // SIGTERM, SIGKILL after 8 s: the raw exit status as the shell gives it (128 + signal).
    std::expected<int, std::string> stop(const RigComputer& computer, const std::string& name);
    bool signal(const RigComputer& computer, const std::string& name, const std::string& signal);
    bool alive(const RigComputer& computer, const std::string& name);
    std::string log(const RigComputer& computer, const std::string& name) const;

    // The host's end of the veth.
    bool setLink(bool up);
    // Stops the computer's avahi-daemon: no discovery there from now on.
    bool stopAvahi(const RigComputer& computer);
    // An address of a DNS-SD service as `computer`'s avahi-daemon resolves it.
    std::expected<std::string, std::string> resolve(const RigComputer& computer, const std::string& service,
                                                    const std::string& type);

    // How many TCP sockets of `computer`, in any state, have the other computer at the far end.
    int contacts(const RigComputer& computer);
    // The application's measurement journal on `computer`, as written so far.
    std::string journal(const RigComputer& computer) const;
    // The lines of the application's measurement journal on `computer` whose kind is `kind`.
    int journalEntries(const RigComputer& computer, const std::string& kind) const;

    // What the user's service manager gives a user service of `computer`: home, runtime folder,
    // session bus, PATH, plus the sanitizers' settings of this process.
    std::vector<std::string> sessionEnvironment(const RigComputer& computer) const;
    // The session's, with the computer's X server and system bus: the application's.
    std::vector<std::string> appEnvironment(const RigComputer& computer) const;

    // The helper as its installed user unit starts it: the unit's ExecStart (the built program
    // in place of the installed path) with the environment the unit passes.
    std::expected<pid_t, std::string> startHelper(const RigComputer& computer);
    // A service as the user's service manager starts it from `unit`, the unit file's text: its
    // ExecStart as written, with the environment the unit passes from a graphical session's
    // manager (DISPLAY), under `name`. Requests may come from any thread.
    std::expected<pid_t, std::string> startService(const RigComputer& computer, const std::string& name,
                                                   const std::string& unit);
    // The application under the computer's Xvfb, its session and system buses; `extra` entries
    // are added to its environment.
    std::expected<pid_t, std::string> startApp(const RigComputer& computer, const std::vector<std::string>& extra = {});
    // The application's words run to their end as the person would type them in that session
    // (a running application gets what they ask for): the exit status, output in `<name>.log`.
    std::expected<int, std::string> runApp(const RigComputer& computer, const std::string& name,
                                           const std::vector<std::string>& words);

    // Where the person looks, as the computer's recorded camera sees it: a frontal face
    // (looking at this computer's screen), a face turned away (towards the other computer) or
    // one looking down at this computer's keyboard, from the head-pose test images. The
    // camera's folder is a symbolic link switched in one rename.
    enum class Gaze { atThisScreen, away, atTheKeyboard };
    bool look(const RigComputer& computer, Gaze gaze);
    // From the next look on, a camera looking away sees this photograph instead (by default
    // face00 of the head-pose images, turned 39 degrees).
    void turnAwayAs(const std::filesystem::path& photograph) { awayFace_ = photograph; }
    // "VELTRIN_RECORDED_CAMERA_FOLDER=<the computer's camera link>", for startApp.
    std::string cameraSetting(const RigComputer& computer) const;

    // Everything the computer's application and helper logged, for a failure message.
    std::string logs(const RigComputer& computer) const;

private:
    std::string request(const std::string& command);
    std::string writeEnvironment(const RigComputer& computer, const std::string& name,
                                 const std::vector<std::string>& environment);
    std::expected<pid_t, std::string> startFromUnit(const RigComputer& computer, const std::string& name,
                                                    const std::string& unit, std::vector<std::string> words);

    std::mutex requests_;  // one request at a time on the script's pipes

    testing::SandboxScript script_;
    std::optional<std::string> unavailable_;
    std::filesystem::path folder_;
    RigComputer host_;
    RigComputer satellite_;
    std::filesystem::path awayFace_;
    bool started_ = false;
};

// True where the environment variable CI is set: there the rig must run.
bool rigRequired();

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The top-level windows (children of the root) that process `pid` shows on `display`.
int viewableWindowsOf(const std::string& display, pid_t pid);

// The centre, on the screen, of a window of process `pid` that another program's window holds
// (its tray icon, embedded in the tray), if it shows one.
std::optional<std::pair<int, int>> embeddedWindowCentre(const std::string& display, pid_t pid);

}  // namespace veltrin::testing_system

// In a test body or SetUp: ends the test unless `rig` has started; a skip saying why, or a
// failure where the rig should have worked or CI is set.
#define VELTRIN_REQUIRE_SYSTEM_RIG(rig)                                                                  \
    if (const auto veltrinRigFailure = (rig).start()) {                                                 \
        if (veltrinRigFailure->starts_with("FAILED") || ::veltrin::testing_system::rigRequired()) {    \
            GTEST_FAIL() << "the two-computer rig did not start: " << *veltrinRigFailure;             \
        }                                                                                               \
        GTEST_SKIP() << "no two-computer rig here: " << *veltrinRigFailure;                            \
    }
