#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeLogind.hpp"
#include "FakeSystemdManager.hpp"
#include "System/InputLatency.hpp"
#include "System/SystemProvisioningSteps.hpp"
#include "System/SystemRig.hpp"

namespace veltrin::testing_system {

// The whole system on the rig, set up and running: both computers provisioned as a person
// would have set them up, stand-ins for what cannot run inside the rig (the user's service
// manager, which has the helper's unit enabled, and logind, whose session the test locks), the
// helper and the application on each, the person at the host's keyboard and mouse, and an
// observer of each X server. The person starts looking at neither computer.
class SystemScenario {
public:
    using Clock = std::chrono::steady_clock;

    // Nothing once everything runs (the satellite paired as `pairing` says); else why not, starting with "FAILED" where it should have
    // worked (see SystemRig::start).
    std::optional<std::string> start(Pairing pairing = Pairing::genuine);

    SystemRig& rig() { return rig_; }
    const RigComputer& host() const { return rig_.host(); }
    const RigComputer& satellite() const { return rig_.satellite(); }
    PersonInput& person() { return *person_; }
    InputObserver& onHost() { return *onHost_; }
    InputObserver& onSatellite() { return *onSatellite_; }
    testing_systemd::FakeLogind& login(const RigComputer& computer) {
        return *logins_[computer.name == "host" ? 0 : 1];
    }

    // The person looks at `computer` and away from the other, then types "a" at the host every
    // 100 ms until that computer's server sees it: how long that took, or nothing within `bound`.
    std::optional<Clock::duration> turnTo(const RigComputer& computer, Clock::duration bound);

    // The computer's application shows a window.
    bool appWindowShown(const RigComputer& computer) const {
        return viewableWindowsOf(computer.display, computer.name == "host" ? apps_[0] : apps_[1]) > 0;
    }

    // Everything both computers' applications and helpers logged.
    std::string logs() const { return rig_.logs(rig_.host()) + rig_.logs(rig_.satellite()); }

private:
    SystemRig rig_;
    std::vector<std::unique_ptr<testing_systemd::FakeSystemdManager>> managers_;
    std::vector<std::unique_ptr<testing_systemd::FakeLogind>> logins_;
    std::unique_ptr<PersonInput> person_;
    std::unique_ptr<InputObserver> onHost_;
    std::unique_ptr<InputObserver> onSatellite_;
    pid_t apps_[2] = {-1, -1};
    bool started_ = false;
};

// The key the scenario types: "a" on the servers' default keymap.
inline constexpr unsigned scenarioKey = 38;

}  // namespace veltrin::testing_system
