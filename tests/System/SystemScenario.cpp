#include "System/SystemScenario.hpp"

#include "System/SystemProvisioningSteps.hpp"

namespace veltrin::testing_system {

using namespace std::chrono_literals;

std::optional<std::string> SystemScenario::start(Pairing pairing) {
    if (started_) return std::nullopt;
    if (auto failure = rig_.start()) return failure;
    for (const RigComputer* computer : {&rig_.host(), &rig_.satellite()}) {
        managers_.push_back(std::make_unique<testing_systemd::FakeSystemdManager>(computer->sessionBus));
        if (managers_.back()->failure()) return "FAILED: no stand-in service manager: " + *managers_.back()->failure();
        managers_.back()->setUnitFileState("com.veltrin.rovori.injector.service", "enabled");
        logins_.push_back(std::make_unique<testing_systemd::FakeLogind>(computer->systemBus));
        if (logins_.back()->failure()) return "FAILED: no stand-in logind: " + *logins_.back()->failure();
    }
    if (auto failure = provisionPair(rig_, pairing)) return "FAILED: provisioning: " + *failure;
    for (const RigComputer* computer : {&rig_.host(), &rig_.satellite()}) {
        if (!rig_.look(*computer, SystemRig::Gaze::away)) return std::string("FAILED: cannot set the camera's face");
        const auto helper = rig_.startHelper(*computer);
        if (!helper) return "FAILED: helper: " + helper.error();
        const auto app = rig_.startApp(*computer, {rig_.cameraSetting(*computer)});
        if (!app) return "FAILED: application: " + app.error();
        apps_[computer == &rig_.host() ? 0 : 1] = *app;
    }
    person_ = std::make_unique<PersonInput>(rig_.host().display);
    onHost_ = std::make_unique<InputObserver>(rig_.host().display);
    onSatellite_ = std::make_unique<InputObserver>(rig_.satellite().display);
    if (!person_->ready() || !onHost_->ready() || !onSatellite_->ready()) {
        return std::string("FAILED: cannot play the person or observe the servers");
    }
    started_ = true;
    return std::nullopt;
}

std::optional<SystemScenario::Clock::duration> SystemScenario::turnTo(const RigComputer& computer,
                                                                      Clock::duration bound) {
    const bool toHost = computer.name == "host";
    rig_.look(toHost ? rig_.satellite() : rig_.host(), SystemRig::Gaze::away);
    rig_.look(computer, SystemRig::Gaze::atThisScreen);
    InputObserver& where = toHost ? *onHost_ : *onSatellite_;
    const auto start = Clock::now();
    where.discard();
    while (Clock::now() - start < bound) {
        person_->key(scenarioKey, true);
        person_->key(scenarioKey, false);
        const auto seen = where.next(
            [](const ObservedInput& input) {
                return input.kind == ObservedInput::Kind::keyPress && input.detail == static_cast<int>(scenarioKey);
            },
            100ms);
        if (seen) return Clock::now() - start;
    }
    return std::nullopt;
}

}  // namespace veltrin::testing_system
