#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeLogind.hpp"
#include "FakeSystemdManager.hpp"
#include "System/AccessibleApplication.hpp"
#include "System/InputLatency.hpp"
#include "System/SystemProvisioningSteps.hpp"
#include "System/SystemRig.hpp"

namespace veltrin::testing_system {

// The whole system on the rig, set up and running: both computers provisioned as a person
// would have set them up, stand-ins for what cannot run inside the rig (the user's service
// manager, which keeps this user's unit files and starts their services, and logind, whose
// session the test locks), the application on each and the helper it registers, the person at the host's keyboard and mouse, and an
// observer of each X server. The person starts looking at neither computer.
class SystemScenario {
public:
    using Clock = std::chrono::steady_clock;

    // Nothing once everything runs (the satellite paired as `pairing` says); else why not, starting with "FAILED" where it should have
    // worked (see SystemRig::start).
    // With Discovery::manualAddress no avahi-daemon runs on either computer and the satellite
    // has the host's address from the manual-address form.
    enum class Discovery { avahi, manualAddress };
    // With SetUp::throughTheWindows nothing is provisioned: the person sets both computers up
    // in their windows (setUpThroughTheWindows), the pairing genuine.
    enum class SetUp { throughTheStores, throughTheWindows };
    std::optional<std::string> start(Pairing pairing = Pairing::genuine, Discovery discovery = Discovery::avahi,
                                     SetUp setUp = SetUp::throughTheStores);

    SystemRig& rig() { return rig_; }
    const RigComputer& host() const { return rig_.host(); }
    const RigComputer& satellite() const { return rig_.satellite(); }
    PersonInput& person() { return *person_; }
    InputObserver& onHost() { return *onHost_; }
    InputObserver& onSatellite() { return *onSatellite_; }
    testing_systemd::FakeLogind& login(const RigComputer& computer) {
        return *logins_[computer.name == "host" ? 0 : 1];
    }

    // The person looks at `computer` and away from the other; once the host records that
    // control moved there, a key typed at the host must arrive there. How long the move took
    // from the turn, or nothing within `bound`.
    std::optional<Clock::duration> turnTo(const RigComputer& computer, Clock::duration bound);

    // The person switches automatic control on in the host's settings, opened from its tray
    // icon's menu; paused for safety, off and on again. Nothing once it is on, else why not.
    std::optional<std::string> switchAutomaticControlOn();
    // The person re-arms control after a panic, in the host's settings.
    std::optional<std::string> rearm();
    // The person starts reconfiguring the host from its settings, then cancels the set-up at
    // its first step. Nothing once the host shows its home page again, else why not.
    std::optional<std::string> reconfigureHostAndCancel();
    // The same, set-up asked for by typing "VeltrinRovoriApp setup" on the host, which hands it
    // to the running application.
    std::optional<std::string> setUpHostFromTheCommandLineAndCancel();
    // Starts the computer's application (again).
    std::expected<pid_t, std::string> startApp(const RigComputer& computer);
    // Nothing once the computer's application has installed, enabled and started the helper's
    // user unit, and the helper it names runs; else what is missing.
    std::optional<std::string> helperRegisteredByApplication(const RigComputer& computer);
    // The helper started again from its loaded unit, as the manager restarts a failed service.
    std::expected<pid_t, std::string> restartHelper(const RigComputer& computer);

    // The process of the computer's application, as last started.
    pid_t appPid(const RigComputer& computer) const { return apps_[computer.name == "host" ? 0 : 1]; }

    // The computer's application shows a window.
    bool appWindowShown(const RigComputer& computer) const {
        return viewableWindowsOf(computer.display, computer.name == "host" ? apps_[0] : apps_[1]) > 0;
    }

    // Everything both computers' applications and helpers logged, and what the host shows of
    // its keyboard and mouse.
    std::string logs() const;

private:
    // The person's set-up in both windows, by assistive technology: the roles, the host's
    // invitation saved to a file and opened on the satellite, the recorded camera, calibration
    // (the screens looking at them, the keyboard looking away), validation and "Empezar".
    // With `manualAddress` the satellite connects to the host at that address from its
    // manual-address form once the invitation is in.
    std::optional<std::string> setUpThroughTheWindows(const std::optional<std::string>& manualAddress);
    // Waits for the computer's application to register on its accessibility bus, its first
    // appearance there, for as long as its process runs (a sanitized one on a slow machine takes
    // a while after its start); nothing once it has, else what was waited for and how it ended.
    std::optional<std::string> appearanceOf(AccessibleApplication& app, const RigComputer& computer);
    // What the computer's application shows, for a failure message, and whether it still runs.
    std::string shownBy(AccessibleApplication& app, const RigComputer& computer);
    // Cancels the host's set-up at its first step; nothing once the home page shows again.
    std::optional<std::string> cancelHostSetUp();
    // Presses the computer's widget of this role and name once it shows and can be used.
    std::optional<std::string> press(AccessibleApplication& app, const RigComputer& computer, const std::string& role,
                                     const std::string& name, std::chrono::seconds within);
    // Types `text` into the computer's editable widget of this name once it shows.
    std::optional<std::string> type(AccessibleApplication& app, const RigComputer& computer, const std::string& name,
                                    const std::string& text);

    // When, after `sinceMs` on the monotonic clock, the host last recorded control moving to
    // `computer`, unless it moved away again.
    std::optional<double> controlMovedTo(const RigComputer& computer, double sinceMs) const;
    // Presses the widget of the host's settings page with this role and name (a check box
    // only when not checked yet), opening the page from the tray menu when it is not shown.
    std::optional<std::string> pressInHostSettings(const std::string& role, const std::string& name,
                                                   bool onlyUnlessChecked);

    SystemRig rig_;
    std::vector<std::unique_ptr<testing_systemd::FakeSystemdManager>> managers_;
    std::vector<std::unique_ptr<testing_systemd::FakeLogind>> logins_;
    std::unique_ptr<PersonInput> person_;
    std::unique_ptr<InputObserver> onHost_;
    std::unique_ptr<InputObserver> onSatellite_;
    std::unique_ptr<AccessibleApplication> hostApp_;
    std::unique_ptr<AccessibleApplication> satelliteApp_;
    pid_t apps_[2] = {-1, -1};
    std::optional<Clock::time_point> lastTurn_;
    bool started_ = false;
};

// The key the scenario types: "a" on the servers' default keymap.
inline constexpr unsigned scenarioKey = 38;
inline constexpr unsigned keyUp = 111;
inline constexpr unsigned keyReturn = 36;
inline constexpr const char* automaticControlLabel = "Control automático experimental";
inline constexpr const char* helperUnit = "com.veltrin.rovori.injector.service";

}  // namespace veltrin::testing_system
