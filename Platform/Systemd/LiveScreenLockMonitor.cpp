#include "Platform/Systemd/LiveScreenLockMonitor.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <systemd/sd-bus.h>

#include "VeltrinRuntime/KeyboardGrabProbe.hpp"
#include "VeltrinRuntime/ScreenLockSources.hpp"

namespace veltrin {

namespace {

constexpr const char* busDriver = "org.freedesktop.DBus";
constexpr const char* loginName = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

// A screen saver service on the session bus: its name (also the signal's interface) and
// the object that answers GetActive.
struct ScreenSaverService {
    const char* name;
    const char* path;
};
constexpr ScreenSaverService screenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};
// Sources of the combined lock: logind first, then each screen saver service in order.
constexpr std::size_t logindSource = 0;
constexpr std::size_t screenSaverSource(std::size_t index) { return 1 + index; }

// A service that does not answer holds the monitor's queue no longer than this.
constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;
// Checks, a second apart, within which a locker started by a Lock has grabbed the keyboard.
constexpr int lockerStartChecks = 10;

struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

struct MessageRef {
    sd_bus_message* message = nullptr;
    ~MessageRef() { sd_bus_message_unref(message); }
};

// What a PropertiesChanged message of the session interface says of LockedHint.
struct LockedHintChange {
    bool named = false;
    std::optional<bool> value;  // absent when only invalidated
};

LockedHintChange lockedHintChange(sd_bus_message* message) {
    LockedHintChange change;
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || std::string_view(interface) != sessionInterface) {
        return change;
    }
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return change;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0) return change;
        if (std::string_view(name) == "LockedHint") {
            int locked = 0;
            if (sd_bus_message_read(message, "v", "b", &locked) < 0) return change;
            change.named = true;
            change.value = locked != 0;
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return change;
        }
        if (sd_bus_message_exit_container(message) < 0) return change;
    }
    if (sd_bus_message_exit_container(message) < 0) return change;
    if (sd_bus_message_enter_container(message, 'a', "s") < 0) return change;
    const char* name = nullptr;
    while (sd_bus_message_read(message, "s", &name) > 0) {
        if (std::string_view(name) == "LockedHint") change.named = true;
    }
    return change;
}

void sayOnStandardError(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

// One start's handler. Set inactive by stop on the main executor, where every delivery
// runs, so no handler runs once stop has returned.
struct LiveScreenLockMonitor::Delivery {
    std::function<void(ScreenLockState)> handler;
    std::atomic<bool> active{true};
};

// Both bus connections and what they observe, touched only on the monitor's queue.
struct LiveScreenLockMonitor::Buses {
    // One bus connection, waited on through the monitor's Asio context.
    struct Connection {
        sd_bus* bus = nullptr;
        std::optional<asio::posix::stream_descriptor> descriptor;
        std::uint64_t waitGeneration = 0;
        std::vector<sd_bus_slot*> slots;
    };

    std::shared_ptr<MainExecutorLifeline> lifeline;
    asio::io_context& context;
    Diagnostics diagnostics;
    std::vector<std::shared_ptr<Delivery>> deliveries;
    Connection system;
    Connection session;
    std::vector<sd_bus_slot*> loginSessionSlots;  // on the system bus, while logind's session is known
    std::string sessionPath;
    std::map<std::string, std::string, std::less<>> owners;  // well-known name → unique name
    bool observing = false;
    bool saidUnavailable = false;
    // logind's lock: a Lock not yet ended by Unlock or a LockedHint turning false, or the hint.
    bool lockSignalled = false;
    bool lockedHint = false;
    ScreenLockSources lockSources;
    // A Lock no hint carries ends when its locker lets the keyboard go.
    std::shared_ptr<KeyboardGrabProbe> grabProbe;
    std::optional<asio::steady_timer> lockerWatch;
    bool lockerGrabSeen = false;
    int lockerChecksWithoutGrab = 0;
    // A wait whose completion was already queued when the buses went runs after them: it checks this first.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);

    Buses(std::shared_ptr<MainExecutorLifeline> main, asio::io_context& io, Diagnostics say,
          std::shared_ptr<KeyboardGrabProbe> probe)
        : lifeline(std::move(main)), context(io), diagnostics(std::move(say)), grabProbe(std::move(probe)) {}
    ~Buses() {
        removeObservers();
        close(system);
        close(session);
    }

    void close(Connection& connection) {
        if (connection.descriptor) {
            connection.descriptor->release();
            connection.descriptor.reset();
        }
        ++connection.waitGeneration;
        if (connection.bus) connection.bus = sd_bus_flush_close_unref(connection.bus);
    }

    static void unref(std::vector<sd_bus_slot*>& slots) {
        for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
        slots.clear();
    }

    void removeObservers() {
        deliveries.clear();
        observing = false;
        lockerWatch.reset();
        lockSignalled = false;
        lockedHint = false;
        lockSources = {};
        unref(loginSessionSlots);
        unref(system.slots);
        unref(session.slots);
        sessionPath.clear();
        owners.clear();
        if (system.bus) sd_bus_flush(system.bus);
        if (session.bus) sd_bus_flush(session.bus);
    }

    bool open(Connection& connection, bool systemBus) {
        if (connection.bus) return true;
        sd_bus* opened = nullptr;
        if ((systemBus ? sd_bus_open_system(&opened) : sd_bus_open_user(&opened)) < 0) return false;
        connection.bus = opened;
        sd_bus_set_method_call_timeout(opened, callTimeoutMicroseconds);
        connection.descriptor.emplace(context, sd_bus_get_fd(opened));
        waitForInput(connection);
        return true;
    }

    void addObserver(std::shared_ptr<Delivery> delivery) {
        if (!observing) {
            observing = true;
            observeSystemBus();
            observeSessionBus();
        }
        // The newcomer hears a lock already in force.
        const std::vector<std::shared_ptr<Delivery>> only{delivery};
        deliveries.push_back(std::move(delivery));
        if (!loginSessionSlots.empty()) {
            if (const auto hint = readLockedHint()) lockedHint = *hint;
        }
        lockSources.report(logindSource, logindLock());
        if (session.bus) readScreenSaversActive();
        if (lockSources.locked()) deliver(lockSources.state(), only);
        pump(system);
        pump(session);
    }

    void observeSystemBus() {
        if (!open(system, true)) {
            sayUnavailable("no hay bus del sistema");
            return;
        }
        sd_bus_slot* slot = nullptr;
        const std::string rule = std::string("type='signal',sender='") + busDriver +
                                 "',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + loginName +
                                 "'";
        if (sd_bus_add_match(system.bus, &slot, rule.c_str(), &Buses::onLoginOwnerChanged, this) >= 0) {
            system.slots.push_back(slot);
        }
        if (!attachLoginSession()) sayUnavailable("logind no está en marcha");
    }

    // Finds logind's session for this process and matches its signals; false without one.
    bool attachLoginSession() {
        if (!loginSessionSlots.empty()) return true;
        auto owner = currentOwner(system, loginName);
        auto path = owner ? findSession() : std::nullopt;
        if (!path) return false;
        sessionPath = std::move(*path);
        auto add = [&](const char* interface, const char* member, sd_bus_message_handler_t callback) {
            sd_bus_slot* slot = nullptr;
            if (sd_bus_match_signal(system.bus, &slot, loginName, sessionPath.c_str(), interface, member, callback,
                                    this) >= 0) {
                loginSessionSlots.push_back(slot);
            }
        };
        add(sessionInterface, "Lock", &Buses::onLoginSignal);
        add(sessionInterface, "Unlock", &Buses::onLoginSignal);
        add("org.freedesktop.DBus.Properties", "PropertiesChanged", &Buses::onLoginSignal);
        saidUnavailable = false;
        return true;
    }

    void sayUnavailable(std::string_view why) {
        if (saidUnavailable) return;
        saidUnavailable = true;
        const std::string line = "No se detecta el bloqueo de pantalla por logind: " + std::string(why) + ".";
        if (diagnostics) {
            diagnostics(line);
        } else {
            sayOnStandardError(line);
        }
    }

    void observeSessionBus() {
        if (!open(session, false)) return;
        for (const auto& saver : screenSavers) {
            sd_bus_slot* slot = nullptr;
            if (sd_bus_match_signal(session.bus, &slot, saver.name, nullptr, saver.name, "ActiveChanged",
                                    &Buses::onScreenSaverSignal, this) >= 0) {
                session.slots.push_back(slot);
            }
        }
    }

    // Records whether each running screen saver service is active now.
    void readScreenSaversActive() {
        for (std::size_t index = 0; index < std::size(screenSavers); ++index) {
            const auto& saver = screenSavers[index];
            // Only a running service is asked: a call to an unowned name could start one.
            if (!currentOwner(session, saver.name)) continue;
            BusError error;
            MessageRef reply;
            int value = 0;
            if (sd_bus_call_method(session.bus, saver.name, saver.path, saver.name, "GetActive", &error.error,
                                   &reply.message, "") >= 0 &&
                sd_bus_message_read(reply.message, "b", &value) >= 0) {
                lockSources.report(screenSaverSource(index), saverLock(value != 0));
            }
        }
    }

    // Once a second while a Lock stands alone: it ends once a keyboard grab seen is gone, or
    // when none appeared within the checks a locker needs to start.
    void watchLocker() {
        if (!grabProbe || lockerWatch) return;
        lockerGrabSeen = false;
        lockerChecksWithoutGrab = 0;
        lockerWatch.emplace(context);
        armLockerWatch();
    }

    void armLockerWatch() {
        lockerWatch->expires_after(std::chrono::seconds(1));
        lockerWatch->async_wait([this, life = std::weak_ptr(alive)](const std::error_code& e) {
            if (!e && !life.expired() && lockerWatch) checkLocker();
        });
    }

    void checkLocker() {
        if (!lockSignalled || lockedHint) {
            lockerWatch.reset();
            return;
        }
        const std::optional<bool> held = grabProbe->anotherClientHoldsKeyboard();
        if (held == true) lockerGrabSeen = true;
        if (held == false && (lockerGrabSeen || ++lockerChecksWithoutGrab >= lockerStartChecks)) {
            lockerWatch.reset();
            lockSignalled = false;
            reportLogind();
            return;
        }
        armLockerWatch();
    }

    // Every report of a source reaches the handlers as the combined state.
    void reportLogind() { deliver(lockSources.report(logindSource, logindLock()), deliveries); }

    // The hint is the session's own word; a Lock alone stands only while its locker runs.
    ScreenLockState logindLock() const {
        if (lockedHint) return ScreenLockCause::sessionLocked;
        if (lockSignalled) return ScreenLockCause::lockRequested;
        return std::nullopt;
    }

    static ScreenLockState saverLock(bool active) {
        return active ? ScreenLockState(ScreenLockCause::screenSaverService) : std::nullopt;
    }

    std::optional<std::string> currentOwner(Connection& connection, const char* name) {
        BusError error;
        MessageRef reply;
        if (sd_bus_call_method(connection.bus, busDriver, "/org/freedesktop/DBus", busDriver, "GetNameOwner",
                               &error.error, &reply.message, "s", name) < 0) {
            owners.erase(std::string(name));
            return std::nullopt;
        }
        const char* owner = nullptr;
        if (sd_bus_message_read(reply.message, "s", &owner) < 0) return std::nullopt;
        owners[name] = owner;
        return std::string(owner);
    }

    // The bus only routes matching signals from the name's owner; this checks the sender
    // again, so a peer's look-alike signal never reaches a handler.
    bool fromOwner(Connection& connection, sd_bus_message* message, const char* name) {
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender) return false;
        if (auto known = owners.find(name); known != owners.end() && known->second == sender) return true;
        // The service may have restarted under a new unique name.
        auto owner = currentOwner(connection, name);
        return owner && *owner == sender;
    }

    std::optional<bool> readLockedHint() {
        BusError error;
        int locked = 0;
        if (sd_bus_get_property_trivial(system.bus, loginName, sessionPath.c_str(), sessionInterface, "LockedHint",
                                        &error.error, 'b', &locked) < 0) {
            return std::nullopt;
        }
        return locked != 0;
    }

    std::optional<std::string> findSession() {
        {
            BusError error;
            MessageRef reply;
            const char* path = nullptr;
            if (sd_bus_call_method(system.bus, loginName, managerPath, managerInterface, "GetSessionByPID",
                                   &error.error, &reply.message, "u", static_cast<std::uint32_t>(::getpid())) >= 0 &&
                sd_bus_message_read(reply.message, "o", &path) >= 0) {
                return std::string(path);
            }
        }
        // A program started by the user's service manager belongs to no session: logind's
        // "auto" is the caller's session, else the user's display session.
        BusError error;
        MessageRef reply;
        const char* path = nullptr;
        if (sd_bus_call_method(system.bus, loginName, managerPath, managerInterface, "GetSession", &error.error,
                               &reply.message, "s", "auto") >= 0 &&
            sd_bus_message_read(reply.message, "o", &path) >= 0) {
            return std::string(path);
        }
        return std::nullopt;
    }

    static int onLoginOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Buses*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        const char* name = nullptr;
        const char* previous = nullptr;
        const char* next = nullptr;
        if (!sender || std::string_view(sender) != busDriver ||
            sd_bus_message_read(message, "sss", &name, &previous, &next) < 0 || std::string_view(name) != loginName) {
            return 0;
        }
        if (std::string_view(next).empty()) {
            self->owners.erase(std::string(loginName));
            self->sayUnavailable("logind se ha detenido");
            return 0;
        }
        self->owners[loginName] = next;
        self->saidUnavailable = false;
        // A logind that came after the start: its session, and a lock already in force.
        if (self->loginSessionSlots.empty() && self->attachLoginSession() && self->readLockedHint().value_or(false)) {
            self->lockedHint = true;
            self->reportLogind();
        }
        return 0;
    }

    static int onLoginSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Buses*>(userdata);
        if (!self->fromOwner(self->system, message, loginName)) return 0;
        const std::string_view member = sd_bus_message_get_member(message);
        if (member == "Lock") {
            self->lockSignalled = true;
            self->watchLocker();
        } else if (member == "Unlock") {
            // logind's own unlock ends its lock whatever the hint last said.
            self->lockSignalled = false;
            self->lockedHint = false;
        } else {
            const LockedHintChange change = lockedHintChange(message);
            if (!change.named) return 0;
            const auto locked = change.value ? change.value : self->readLockedHint();
            if (!locked) return 0;
            self->lockedHint = *locked;
            // The locker that set the hint says it has ended.
            if (!*locked) self->lockSignalled = false;
        }
        self->reportLogind();
        return 0;
    }

    static int onScreenSaverSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Buses*>(userdata);
        const char* interface = sd_bus_message_get_interface(message);
        if (!interface) return 0;
        for (std::size_t index = 0; index < std::size(screenSavers); ++index) {
            const auto& saver = screenSavers[index];
            if (std::string_view(interface) != saver.name) continue;
            int active = 0;
            if (self->fromOwner(self->session, message, saver.name) && sd_bus_message_read(message, "b", &active) >= 0) {
                self->deliver(self->lockSources.report(screenSaverSource(index), saverLock(active != 0)),
                              self->deliveries);
            }
        }
        return 0;
    }

    void deliver(ScreenLockState lock, const std::vector<std::shared_ptr<Delivery>>& to) {
        for (const auto& delivery : to) {
            lifeline->async([delivery, lock] {
                if (delivery->active.load()) delivery->handler(lock);
            });
        }
    }

    // Handles everything already read or waiting, then waits for more.
    void pump(Connection& connection) {
        if (!connection.bus) return;
        int r = 0;
        while ((r = sd_bus_process(connection.bus, nullptr)) > 0) {
        }
        if (r < 0) {
            // The bus went away: nothing more is heard on it until a later start connects again.
            if (&connection == &system) {
                unref(loginSessionSlots);
                sessionPath.clear();
            }
            unref(connection.slots);
            close(connection);
            observing = false;
        }
    }

    void waitForInput(Connection& connection) {
        const std::uint64_t generation = connection.waitGeneration;
        connection.descriptor->async_wait(asio::posix::descriptor_base::wait_read,
                                          [this, &connection, generation, life = std::weak_ptr(alive)](const std::error_code& e) {
                                              if (e || life.expired() || generation != connection.waitGeneration) return;
                                              pump(connection);
                                              if (connection.bus && generation == connection.waitGeneration) {
                                                  waitForInput(connection);
                                              }
                                          });
    }
};

LiveScreenLockMonitor::LiveScreenLockMonitor(MainExecutor& mainExecutor, Diagnostics diagnostics,
                                             std::shared_ptr<KeyboardGrabProbe> lockerGrabProbe)
    : buses_(std::make_unique<Buses>(mainExecutor.lifeline(), queue_.context(), std::move(diagnostics),
                                     std::move(lockerGrabProbe))) {}

LiveScreenLockMonitor::~LiveScreenLockMonitor() {
    queue_.sync([this] { buses_.reset(); });
    queue_.shutdown();
}

void LiveScreenLockMonitor::start(std::function<void(ScreenLockState lock)> onChange) {
    auto delivery = std::make_shared<Delivery>();
    delivery->handler = std::move(onChange);
    {
        std::lock_guard lock(mutex_);
        deliveries_.push_back(delivery);
    }
    queue_.async([this, delivery] { buses_->addObserver(delivery); });
}

void LiveScreenLockMonitor::stop() {
    {
        std::lock_guard lock(mutex_);
        for (auto& delivery : deliveries_) delivery->active = false;
        deliveries_.clear();
    }
    queue_.async([this] { buses_->removeObservers(); });
}

std::size_t LiveScreenLockMonitor::registeredMatchCount() {
    return queue_
        .syncResult([this] {
            return buses_->system.slots.size() + buses_->loginSessionSlots.size() + buses_->session.slots.size();
        })
        .value_or(0);
}

}  // namespace veltrin
