#include "System/SystemScenario.hpp"

#include "System/SystemProvisioningSteps.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

namespace veltrin::testing_system {

using namespace std::chrono_literals;

std::optional<std::string> SystemScenario::start(Pairing pairing, Discovery discovery, SetUp setUp) {
    if (started_) return std::nullopt;
    if (auto failure = rig_.start()) return failure;
    for (const RigComputer* computer : {&rig_.host(), &rig_.satellite()}) {
        managers_.push_back(std::make_unique<testing_systemd::FakeSystemdManager>(computer->sessionBus));
        if (managers_.back()->failure()) return "FAILED: no stand-in service manager: " + *managers_.back()->failure();
        // This user's unit folder as the computer's programs see it; nothing is installed there.
        managers_.back()->keepUnitFilesIn(computer->home / ".config/systemd/user");
        managers_.back()->runJobsWith(
            [this, computer](const std::string& member, const std::string& unit, const std::string& text) {
                const std::string name = unit == helperUnit ? "helper" : unit;
                if (member == "StopUnit") {
                    if (rig_.alive(*computer, name)) (void)rig_.stop(*computer, name);
                    return true;
                }
                if (rig_.alive(*computer, name)) return true;  // an active unit stays as it is
                return rig_.startService(*computer, name, text).has_value();
            });
        logins_.push_back(std::make_unique<testing_systemd::FakeLogind>(computer->systemBus));
        if (logins_.back()->failure()) return "FAILED: no stand-in logind: " + *logins_.back()->failure();
    }
    std::optional<std::string> manualAddress;
    if (discovery == Discovery::manualAddress) {
        for (const RigComputer* computer : {&rig_.host(), &rig_.satellite()}) {
            if (!rig_.stopAvahi(*computer)) return "FAILED: the " + computer->name + "'s avahi-daemon did not stop";
        }
        manualAddress = rig_.host().address;
    }
    if (setUp == SetUp::throughTheStores) {
        if (auto failure = provisionPair(rig_, pairing, manualAddress)) return "FAILED: provisioning: " + *failure;
    }
    // The person reaches the windows and the host's settings through assistive technology.
    for (const RigComputer* computer : {&rig_.host(), &rig_.satellite()}) {
        auto desktop = rig_.sessionEnvironment(*computer);
        desktop.push_back("DISPLAY=" + computer->display);
        const auto accessibilityBus = rig_.spawn(*computer, "accessibility-bus", desktop,
                                                 {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        if (!accessibilityBus) return "FAILED: accessibility bus: " + accessibilityBus.error();
    }
    auto desktop = rig_.sessionEnvironment(rig_.host());
    desktop.push_back("DISPLAY=" + rig_.host().display);
    const auto tray = rig_.spawn(rig_.host(), "tray", desktop,
                                 {"trayer", "--edge", "bottom", "--align", "right", "--width", "64", "--height", "32"});
    if (!tray) return "FAILED: tray: " + tray.error();
    for (const RigComputer* computer : {&rig_.host(), &rig_.satellite()}) {
        // The application registers and starts the helper itself where it needs one.
        if (!rig_.look(*computer, SystemRig::Gaze::away)) return std::string("FAILED: cannot set the camera's face");
        if (const auto app = startApp(*computer); !app) return "FAILED: application: " + app.error();
    }
    person_ = std::make_unique<PersonInput>(rig_.host().display);
    onHost_ = std::make_unique<InputObserver>(rig_.host().display);
    onSatellite_ = std::make_unique<InputObserver>(rig_.satellite().display);
    if (!person_->ready() || !onHost_->ready() || !onSatellite_->ready()) {
        return std::string("FAILED: cannot play the person or observe the servers");
    }
    hostApp_ = std::make_unique<AccessibleApplication>(rig_.host().sessionBus);
    if (hostApp_->failure()) return "FAILED: " + *hostApp_->failure();
    satelliteApp_ = std::make_unique<AccessibleApplication>(rig_.satellite().sessionBus);
    if (satelliteApp_->failure()) return "FAILED: " + *satelliteApp_->failure();
    // Every later step's bound counts from the applications' first appearance, however long
    // their start took.
    if (auto failure = appearanceOf(*hostApp_, rig_.host())) return "FAILED: " + *failure;
    if (auto failure = appearanceOf(*satelliteApp_, rig_.satellite())) return "FAILED: " + *failure;
    if (setUp == SetUp::throughTheWindows) {
        if (auto failure = setUpThroughTheWindows(manualAddress)) return "FAILED: set-up through the windows: " + *failure;
    }
    started_ = true;
    return std::nullopt;
}

std::expected<pid_t, std::string> SystemScenario::startApp(const RigComputer& computer) {
    const auto app =
        rig_.startApp(computer, {rig_.cameraSetting(computer), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    if (app) apps_[computer.name == "host" ? 0 : 1] = *app;
    return app;
}

std::optional<std::string> SystemScenario::appearanceOf(AccessibleApplication& app, const RigComputer& computer) {
    // The process's end says it never will; the bound is only a last resort, far above what
    // any machine needs (the suite's own timeout is longer).
    constexpr auto patience = std::chrono::minutes(5);
    const auto started = Clock::now();
    auto asked = started;
    bool runs = true;
    const bool appeared = eventually(
        [&] {
            if (app.registered()) return true;
            // The rig is asked about the process once a second.
            if (Clock::now() - asked >= 1s) {
                asked = Clock::now();
                runs = rig_.alive(computer, "app");
            }
            return !runs;
        },
        patience);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    if (appeared && runs) {
        std::printf("the %s's application appeared on its accessibility bus %lld s after the wait began\n",
                    computer.name.c_str(), static_cast<long long>(seconds));
        return std::nullopt;
    }
    const std::string waited = "the " + computer.name + "'s application to appear on its accessibility bus";
    if (!runs) return "waited for " + waited + ": it ended after " + std::to_string(seconds) + " s without appearing";
    return "waited " + std::to_string(seconds) + " s for " + waited + " (it still runs); the bus shows:\n" +
           app.describe();
}

std::string SystemScenario::shownBy(AccessibleApplication& app, const RigComputer& computer) {
    std::string text = app.describe();
    if (!rig_.alive(computer, "app")) text += "(the " + computer.name + "'s application no longer runs)\n";
    return text;
}

std::optional<std::string> SystemScenario::press(AccessibleApplication& app, const RigComputer& computer,
                                                 const std::string& role, const std::string& name,
                                                 std::chrono::seconds within) {
    using State = AccessibleApplication::State;
    std::optional<std::string> target;
    bool seenUsable = false;
    // A control can turn unusable between a look at it and the press (a readiness report that
    // went stale a moment): the person presses again once it is usable again.
    const auto pressed = [&] {
        target = app.find(role, name);
        if (!target || !app.has(*target, State::showing) || !app.has(*target, State::sensitive)) return false;
        seenUsable = true;
        return app.act(*target);
    };
    if (!eventually(pressed, within)) {
        if (seenUsable) return "the " + computer.name + "'s \"" + name + "\" cannot be pressed";
        return "the " + computer.name + " shows no usable \"" + name + "\"; it shows:\n" + shownBy(app, computer);
    }
    return std::nullopt;
}

std::optional<std::string> SystemScenario::type(AccessibleApplication& app, const RigComputer& computer,
                                                const std::string& name, const std::string& text) {
    std::optional<std::string> target;
    const auto shown = [&] {
        target = app.find("text", name);
        return target && app.has(*target, AccessibleApplication::State::showing);
    };
    if (!eventually(shown, 30s)) return "the " + computer.name + " shows no field \"" + name + "\":\n" + shownBy(app, computer);
    if (!app.setText(*target, text)) return "the " + computer.name + "'s field \"" + name + "\" takes no text";
    return std::nullopt;
}

std::optional<std::string> SystemScenario::setUpThroughTheWindows(const std::optional<std::string>& manualAddress) {
    AccessibleApplication& host = *hostApp_;
    AccessibleApplication& satellite = *satelliteApp_;
    const RigComputer& hostComputer = rig_.host();
    const RigComputer& satelliteComputer = rig_.satellite();
    // A folder both computers see, as a USB stick would be.
    const std::string invitation = (rig_.folder() / "invitacion.vtinvite").string();
    std::optional<std::string> failure;
    // Roles and pairing: the host makes the invitation and saves it, the satellite opens it.
    if ((failure = press(host, hostComputer, "push button", "Sí, este equipo", 120s)) ||
        (failure = press(host, hostComputer, "push button", "Continuar", 30s)) ||
        (failure = press(host, hostComputer, "push button", "Guardar invitación…", 60s)) ||
        (failure = type(host, hostComputer, "Nombre de fichero:", invitation)) ||
        (failure = press(host, hostComputer, "push button", "Guardar", 30s)) ||
        (failure = press(satellite, satelliteComputer, "push button", "No, el otro equipo", 120s)) ||
        (failure = press(satellite, satelliteComputer, "push button", "Continuar", 30s)) ||
        (failure = press(satellite, satelliteComputer, "push button", "Abrir archivo .vtinvite", 60s)) ||
        (failure = type(satellite, satelliteComputer, "Nombre de fichero:", invitation)) ||
        (failure = press(satellite, satelliteComputer, "push button", "Abrir", 30s))) {
        return failure;
    }
    // Without discovery the satellite's person types the host's address into the manual form.
    if (manualAddress) {
        const auto toggle = [&]() -> std::optional<std::string> {
            // Qt shows the checkable tool button under one of these roles.
            for (const char* role : {"toggle button", "push button", "check box"}) {
                if (satellite.find(role, "Usar dirección manual")) return role;
            }
            return std::nullopt;
        };
        std::optional<std::string> role;
        if (!eventually([&] { return (role = toggle()).has_value(); }, 60s)) {
            return "the satellite shows no \"Usar dirección manual\"; it shows:\n" + shownBy(satellite, satelliteComputer);
        }
        if ((failure = press(satellite, satelliteComputer, *role, "Usar dirección manual", 30s)) ||
            (failure = type(satellite, satelliteComputer, "Nombre o dirección del equipo principal", *manualAddress)) ||
            (failure = press(satellite, satelliteComputer, "push button", "Conectar con esta dirección", 30s))) {
            return failure;
        }
    }
    // Camera, calibration and validation on each computer in turn, the person in front of it.
    for (auto [app, computer] : {std::pair{&satellite, &satelliteComputer}, std::pair{&host, &hostComputer}}) {
        if (!rig_.look(*computer, SystemRig::Gaze::atThisScreen)) return std::string("cannot set the camera's face");
        if ((failure = press(*app, *computer, "push button", "Usar esta cámara", 120s))) return failure;
        // A press that moved nothing on is pressed again, as the person would once the page
        // still shows the same button a few seconds later.
        const auto calibrationShows = [&] {
            const auto start = app->find("push button", "Empezar calibración");
            return start && app->has(*start, AccessibleApplication::State::showing);
        };
        for (int attempt = 0; !calibrationShows(); ++attempt) {
            if (attempt == 6) {
                return "the " + computer->name + " never left its camera step; it shows:\n" + shownBy(*app, *computer);
            }
            if (attempt > 0) {
                std::printf("the %s's press on \"Continuar con esta cámara\" moved nothing on; pressed again\n",
                            computer->name.c_str());
            }
            if ((failure = press(*app, *computer, "push button", "Continuar con esta cámara", 30s))) return failure;
            (void)eventually(calibrationShows, 10s);
        }
        if ((failure = press(*app, *computer, "push button", "Empezar calibración", 60s))) return failure;
        // The screens' five points pass while the face looks at them; then the keyboard.
        std::optional<std::string> keyboard;
        if (!eventually([&] { return (keyboard = app->find("push button", "Calibrar teclado")).has_value() &&
                                     app->has(*keyboard, AccessibleApplication::State::showing); },
                        120s)) {
            return "the " + computer->name + "'s screens never calibrated; it shows:\n" + shownBy(*app, *computer);
        }
        // Looking down at the keyboard, not turned towards the other computer: the keyboard
        // is where looking forbids any move.
        if (!rig_.look(*computer, SystemRig::Gaze::atTheKeyboard)) return std::string("cannot set the camera's face");
        if ((failure = press(*app, *computer, "push button", "Calibrar teclado", 30s))) return failure;
        if ((failure = press(*app, *computer, "push button", "He comprobado las tres clases", 120s))) return failure;
        if (!rig_.look(*computer, SystemRig::Gaze::away)) return std::string("cannot set the camera's face");
    }
    // The last step on both: the satellite's helper registered, the link up, "Empezar".
    for (auto [app, computer] : {std::pair{&satellite, &satelliteComputer}, std::pair{&host, &hostComputer}}) {
        if ((failure = press(*app, *computer, "push button", "Empezar", 180s))) return failure;
    }
    // Both reach home: the host's shows who has the keyboard and mouse. A host that asks for
    // attention before its satellite was ready is tried again, as the person would.
    const auto home = [&] {
        if (host.nameStartingWith("panel", "Teclado y ratón:")) return true;
        const auto retry = host.find("push button", "Volver a intentar");
        using State = AccessibleApplication::State;
        if (retry && host.has(*retry, State::showing) && host.has(*retry, State::sensitive)) {
            host.act(*retry);
            std::this_thread::sleep_for(5s);
        }
        return false;
    };
    if (!eventually(home, 120s)) {
        return "the host never reached home; it shows:\n" + shownBy(host, hostComputer) + "the satellite shows:\n" +
               shownBy(satellite, satelliteComputer);
    }
    return std::nullopt;
}

std::optional<std::string> SystemScenario::helperRegisteredByApplication(const RigComputer& computer) {
    testing_systemd::FakeSystemdManager& manager = *managers_[computer.name == "host" ? 0 : 1];
    const auto installed = computer.home / ".config/systemd/user" / helperUnit;
    if (!eventually([&] { return manager.sawCall(std::string("StartUnit ") + helperUnit); }, 120s)) {
        std::string calls;
        for (const auto& call : manager.calls()) calls += call + "; ";
        return "the " + computer.name + "'s application never started its helper's unit; the manager saw: " + calls;
    }
    if (manager.unitFileState(helperUnit) != "enabled") return "the helper's unit is not enabled";
    const auto loaded = manager.loadedUnitText(helperUnit);
    if (!loaded) return "the manager never loaded " + installed.string();
    // The unit starts the helper beside the application the person ran.
    const std::string execStart =
        "ExecStart=\"" + std::filesystem::weakly_canonical(VELTRIN_INJECTOR_PROGRAM).string() + "\"\n";
    if (loaded->find(execStart) == std::string::npos) return "the installed unit does not start the built helper:\n" + *loaded;
    if (!eventually([&] { return rig_.alive(computer, "helper"); }, 10s)) return std::string("the helper does not run");
    return std::nullopt;
}

std::expected<pid_t, std::string> SystemScenario::restartHelper(const RigComputer& computer) {
    const auto loaded = managers_[computer.name == "host" ? 0 : 1]->loadedUnitText(helperUnit);
    if (!loaded) return std::unexpected(std::string("the manager has no helper unit loaded"));
    return rig_.startService(computer, "helper", *loaded);
}

std::optional<std::string> SystemScenario::pressInHostSettings(const std::string& role, const std::string& name,
                                                               bool onlyUnlessChecked) {
    AccessibleApplication& app = *hostApp_;
    using State = AccessibleApplication::State;
    // The application registers with the accessibility bus a while after it starts; the
    // settings page exists only once it has been shown.
    if (!eventually([&] { return app.find("push button", "Menú de Veltrin").has_value(); }, std::chrono::seconds(60))) {
        return std::string("the host's application never showed itself to assistive technology");
    }
    std::optional<std::string> target = app.find(role, name);
    if (!target || !app.has(*target, State::showing)) {
        // The tray menu, by keyboard. The home page's "Recalibrar" works only while the host
        // measures and is not busy; then the menu's last rows all work too, from the bottom
        // "Salir de Veltrin", "Olvidar en este equipo…", "Reconfigurar…", "Ajustes…".
        const auto recalibrateWorks = [&] {
            const auto button = app.find("push button", "Recalibrar");
            return button && app.has(*button, State::showing) && app.has(*button, State::sensitive);
        };
        if (!eventually(recalibrateWorks, std::chrono::seconds(120))) {
            return std::string("the host never measured with its home page shown");
        }
        const auto icon = embeddedWindowCentre(host().display, apps_[0]);
        if (!icon) return std::string("the host shows no tray icon");
        // A click the host's input capture swallowed while it restarted is clicked again.
        const int windows = viewableWindowsOf(host().display, apps_[0]);
        const auto menuOpens = [&] {
            if (!person_->moveTo(icon->first, icon->second)) return false;
            person_->button(3, true);
            person_->button(3, false);
            return eventually([&] { return viewableWindowsOf(host().display, apps_[0]) > windows; },
                              std::chrono::seconds(5));
        };
        if (!eventually(menuOpens, std::chrono::seconds(30))) return std::string("the host's tray menu did not open");
        for (int row = 0; row < 4; ++row) {
            person_->key(keyUp, true);
            person_->key(keyUp, false);
        }
        person_->key(keyReturn, true);
        person_->key(keyReturn, false);
        if (!eventually([&] { return (target = app.find(role, name)) && app.has(*target, State::showing); },
                        std::chrono::seconds(5))) {
            return "the host's settings did not open from its tray menu with \"" + name + "\"";
        }
    }
    // As above, a control that turned unusable between the look and the press is pressed again
    // once it is usable.
    bool seenUsable = false;
    const auto pressed = [&] {
        if (const auto again = app.find(role, name)) target = again;
        if (!app.has(*target, State::showing) || !app.has(*target, State::sensitive)) return false;
        seenUsable = true;
        if (onlyUnlessChecked && app.has(*target, State::checked)) return true;
        return app.act(*target);
    };
    if (!eventually(pressed, std::chrono::seconds(60))) {
        if (seenUsable) return "the host's \"" + name + "\" cannot be pressed";
        return "the host's \"" + name + "\" never became usable";
    }
    return std::nullopt;
}

std::optional<std::string> SystemScenario::switchAutomaticControlOn() {
    const auto checked = [&] {
        const auto box = hostApp_->find("check box", automaticControlLabel);
        return box && hostApp_->has(*box, AccessibleApplication::State::checked);
    };
    // Paused for safety it still shows on: the person switches it off and on again.
    if (checked()) {
        if (auto failure = pressInHostSettings("check box", automaticControlLabel, false)) return failure;
        if (!eventually([&] { return !checked(); }, std::chrono::seconds(5))) {
            return std::string("automatic control did not switch off");
        }
    }
    // The host may still refuse while its link or the satellite's readiness settles: the
    // person tries again, as long as a minute.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<std::string> failure;
    while (Clock::now() < deadline) {
        if ((failure = pressInHostSettings("check box", automaticControlLabel, true))) continue;
        if (eventually(checked, std::chrono::seconds(3))) return std::nullopt;
        failure = "automatic control did not switch on";
    }
    return failure;
}

std::string SystemScenario::logs() const {
    std::string text = rig_.logs(rig_.host()) + rig_.logs(rig_.satellite());
    if (hostApp_) {
        text += "--- the host shows ---\n" +
                hostApp_->nameStartingWith("panel", "Teclado y ratón:").value_or("(nothing)") + "\n";
    }
    return text;
}

std::optional<std::string> SystemScenario::rearm() { return pressInHostSettings("push button", "Rearmar control", false); }

std::optional<double> SystemScenario::controlMovedTo(const RigComputer& computer, double sinceMs) const {
    // The host's journal records each change of the computer with the keyboard and mouse:
    // {"from":…,"kind":"input_authority",…,"to":"<computer>","tsMs":…}.
    std::istringstream journal(rig_.journal(rig_.host()));
    std::optional<double> movedAt;
    for (std::string line; std::getline(journal, line);) {
        if (line.find("\"kind\":\"input_authority\"") == std::string::npos) continue;
        const auto at = line.find("\"tsMs\":");
        if (at == std::string::npos) continue;
        const double when = std::strtod(line.c_str() + at + 7, nullptr);
        const bool toComputer = line.find("\"to\":\"" + computer.name + "\"") != std::string::npos;
        if (when >= sinceMs) movedAt = toComputer ? std::optional(when) : std::nullopt;
    }
    return movedAt;
}

std::optional<SystemScenario::Clock::duration> SystemScenario::turnTo(const RigComputer& computer,
                                                                      Clock::duration bound) {
    const bool toHost = computer.name == "host";
    InputObserver& where = toHost ? *onHost_ : *onSatellite_;
    // More than three switches within ten seconds freeze switching for half a minute: the
    // person turns at most once every five and a half seconds.
    if (lastTurn_) std::this_thread::sleep_until(*lastTurn_ + std::chrono::milliseconds(5500));
    const auto start = Clock::now();
    lastTurn_ = start;
    const double startMs = std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
    rig_.look(toHost ? rig_.satellite() : rig_.host(), SystemRig::Gaze::away);
    rig_.look(computer, SystemRig::Gaze::atThisScreen);
    // The person does not type while turning (a key held at that moment keeps input where
    // it is): control has moved once the host says so, and a key typed then arrives there.
    std::optional<double> movedAt;
    const auto typedThere = [&] {
        where.discard();
        person_->key(scenarioKey, true);
        person_->key(scenarioKey, false);
        return where
            .next(
                [](const ObservedInput& input) {
                    return input.kind == ObservedInput::Kind::keyPress &&
                           input.detail == static_cast<int>(scenarioKey);
                },
                std::chrono::milliseconds(500))
            .has_value();
    };
    const bool moved = eventually(
        [&] {
            movedAt = controlMovedTo(computer, startMs);
            // Control with the host from the start has no change to record.
            if (!movedAt && toHost && !controlMovedTo(rig_.satellite(), 0)) return typedThere();
            return movedAt && typedThere();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(bound));
    if (!moved) return std::nullopt;
    if (!movedAt) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(*movedAt - startMs));
}

std::optional<std::string> SystemScenario::reconfigureHostAndCancel() {
    if (auto failure = pressInHostSettings("push button", "Reconfigurar Veltrin", false)) return failure;
    return cancelHostSetUp();
}

std::optional<std::string> SystemScenario::setUpHostFromTheCommandLineAndCancel() {
    const auto status = rig_.runApp(host(), "setup", {"setup"});
    if (!status) return "\"setup\" did not run: " + status.error();
    if (*status != 0) {
        return "\"setup\" ended with status " + std::to_string(*status) + ":\n" + rig_.log(host(), "setup");
    }
    return cancelHostSetUp();
}

std::optional<std::string> SystemScenario::cancelHostSetUp() {
    if (auto failure = press(*hostApp_, host(), "push button", "Cancelar configuración", 60s)) return failure;
    const auto home = [&] {
        const auto button = hostApp_->find("push button", "Recalibrar");
        return button && hostApp_->has(*button, AccessibleApplication::State::showing);
    };
    if (!eventually(home, 60s)) return "the host did not come back home:\n" + shownBy(*hostApp_, host());
    return std::nullopt;
}

}  // namespace veltrin::testing_system
