#include "Platform/Systemd/LiveScreenLockMonitor.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <systemd/sd-bus.h>

namespace veltrin {

namespace {

constexpr const char* loginName = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
// A logind that does not answer holds the monitor's queue no longer than this.
constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

struct MessageRef {
    sd_bus_message* message = nullptr;
    ~MessageRef() { sd_bus_message_unref(message); }
};

// Whether a PropertiesChanged message of the session interface names LockedHint.
bool namesLockedHint(sd_bus_message* message) {
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || std::string_view(interface) != sessionInterface) return false;
    bool found = false;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0) return false;
        if (std::string_view(name) == "LockedHint") found = true;
        if (sd_bus_message_skip(message, "v") < 0 || sd_bus_message_exit_container(message) < 0) return false;
    }
    if (sd_bus_message_exit_container(message) < 0) return false;
    if (sd_bus_message_enter_container(message, 'a', "s") < 0) return found;
    const char* name = nullptr;
    while (sd_bus_message_read(message, "s", &name) > 0) {
        if (std::string_view(name) == "LockedHint") found = true;
    }
    return found;
}

}  // namespace

// One start's handler. Set inactive by stop on the main executor, where every delivery
// runs, so no handler runs once stop has returned.
struct LiveScreenLockMonitor::Delivery {
    std::function<void(bool)> handler;
    std::atomic<bool> active{true};
};

// Everything of the bus connection, touched only on the monitor's queue.
struct LiveScreenLockMonitor::Bus {
    struct Observer {
        Bus* bus = nullptr;
        std::shared_ptr<Delivery> delivery;
        std::vector<sd_bus_slot*> slots;
    };

    MainExecutor& mainExecutor;
    asio::io_context& context;
    sd_bus* bus = nullptr;
    std::string sessionPath;
    std::string loginOwner;
    std::optional<asio::posix::stream_descriptor> descriptor;
    std::vector<std::unique_ptr<Observer>> observers;
    std::uint64_t waitGeneration = 0;

    Bus(MainExecutor& main, asio::io_context& io) : mainExecutor(main), context(io) {}
    ~Bus() { close(); }

    void close() {
        removeObservers();
        if (descriptor) {
            descriptor->release();
            descriptor.reset();
        }
        ++waitGeneration;
        if (bus) bus = sd_bus_flush_close_unref(bus);
    }

    void removeObservers() {
        for (auto& observer : observers) {
            for (sd_bus_slot* slot : observer->slots) sd_bus_slot_unref(slot);
        }
        observers.clear();
        if (bus) sd_bus_flush(bus);
    }

    // Opens the bus and finds the session once; false when there is nothing to observe
    // (a later start asks again).
    bool ready() {
        if (bus) return true;
        sd_bus* opened = nullptr;
        if (sd_bus_open_system(&opened) < 0) return false;
        bus = opened;
        sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
        auto owner = currentLoginOwner();
        auto path = owner ? findSession() : std::nullopt;
        if (!path) {
            bus = sd_bus_flush_close_unref(bus);
            return false;
        }
        loginOwner = std::move(*owner);
        sessionPath = std::move(*path);
        descriptor.emplace(context, sd_bus_get_fd(bus));
        waitForInput();
        return true;
    }

    std::optional<std::string> currentLoginOwner() {
        BusError error;
        MessageRef reply;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", &error.error, &reply.message, "s", loginName) < 0) {
            return std::nullopt;
        }
        const char* owner = nullptr;
        if (sd_bus_message_read(reply.message, "s", &owner) < 0) return std::nullopt;
        return std::string(owner);
    }

    std::optional<std::string> findSession() {
        {
            BusError error;
            MessageRef reply;
            const char* path = nullptr;
            if (sd_bus_call_method(bus, loginName, managerPath, managerInterface, "GetSessionByPID", &error.error,
                                   &reply.message, "u", static_cast<std::uint32_t>(::getpid())) >= 0 &&
                sd_bus_message_read(reply.message, "o", &path) >= 0) {
                return std::string(path);
            }
        }
        // A program started by the user's service manager belongs to no session: logind's
        // "auto" is the caller's session, else the user's display session.
        BusError error;
        MessageRef reply;
        const char* path = nullptr;
        if (sd_bus_call_method(bus, loginName, managerPath, managerInterface, "GetSession", &error.error,
                               &reply.message, "s", "auto") >= 0 &&
            sd_bus_message_read(reply.message, "o", &path) >= 0) {
            return std::string(path);
        }
        return std::nullopt;
    }

    void addObserver(std::shared_ptr<Delivery> delivery) {
        if (!ready()) return;
        auto observer = std::make_unique<Observer>();
        observer->bus = this;
        observer->delivery = std::move(delivery);
        const char* path = sessionPath.c_str();
        auto add = [&](const char* interface, const char* member, sd_bus_message_handler_t callback) {
            sd_bus_slot* slot = nullptr;
            if (sd_bus_match_signal(bus, &slot, loginName, path, interface, member, callback, observer.get()) >= 0) {
                observer->slots.push_back(slot);
            }
        };
        add(sessionInterface, "Lock", &Bus::onLockSignal);
        add(sessionInterface, "Unlock", &Bus::onLockSignal);
        add("org.freedesktop.DBus.Properties", "PropertiesChanged", &Bus::onPropertiesChanged);
        observers.push_back(std::move(observer));
        pump();
    }

    static int onLockSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* observer = static_cast<Observer*>(userdata);
        observer->bus->deliverFrom(message, *observer);
        return 0;
    }

    static int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* observer = static_cast<Observer*>(userdata);
        if (namesLockedHint(message)) observer->bus->deliverFrom(message, *observer);
        return 0;
    }

    // The bus only routes matching signals from the name's owner; this checks the sender
    // again, so a peer's look-alike signal never reaches a handler.
    bool fromLogin(sd_bus_message* message) {
        const char* sender = sd_bus_message_get_sender(message);
        if (!sender) return false;
        if (loginOwner == sender) return true;
        // logind may have restarted under a new unique name.
        auto owner = currentLoginOwner();
        if (!owner) return false;
        loginOwner = std::move(*owner);
        return loginOwner == sender;
    }

    void deliverFrom(sd_bus_message* message, const Observer& observer) {
        if (!fromLogin(message)) return;
        BusError error;
        int locked = 0;
        if (sd_bus_get_property_trivial(bus, loginName, sessionPath.c_str(), sessionInterface, "LockedHint",
                                        &error.error, 'b', &locked) < 0) {
            return;
        }
        mainExecutor.async([delivery = observer.delivery, locked = locked != 0] {
            if (delivery->active.load()) delivery->handler(locked);
        });
    }

    // Handles everything already read or waiting, then waits for more.
    void pump() {
        if (!bus) return;
        int r = 0;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) {
            // The bus went away: nothing more is heard until a later start connects again.
            close();
        }
    }

    void waitForInput() {
        const std::uint64_t generation = waitGeneration;
        descriptor->async_wait(asio::posix::descriptor_base::wait_read, [this, generation](const std::error_code& e) {
            if (e || generation != waitGeneration) return;
            pump();
            if (bus && generation == waitGeneration) waitForInput();
        });
    }
};

LiveScreenLockMonitor::LiveScreenLockMonitor(MainExecutor& mainExecutor)
    : mainExecutor_(mainExecutor), bus_(std::make_unique<Bus>(mainExecutor, queue_.context())) {}

LiveScreenLockMonitor::~LiveScreenLockMonitor() {
    queue_.sync([this] { bus_.reset(); });
    queue_.shutdown();
}

void LiveScreenLockMonitor::start(std::function<void(bool locked)> onChange) {
    auto delivery = std::make_shared<Delivery>();
    delivery->handler = std::move(onChange);
    {
        std::lock_guard lock(mutex_);
        deliveries_.push_back(delivery);
    }
    queue_.async([this, delivery] { bus_->addObserver(delivery); });
}

void LiveScreenLockMonitor::stop() {
    {
        std::lock_guard lock(mutex_);
        for (auto& delivery : deliveries_) delivery->active = false;
        deliveries_.clear();
    }
    queue_.async([this] { bus_->removeObservers(); });
}

std::size_t LiveScreenLockMonitor::registeredMatchCount() {
    return queue_
        .syncResult([this] {
            std::size_t count = 0;
            for (const auto& observer : bus_->observers) count += observer->slots.size();
            return count;
        })
        .value_or(0);
}

}  // namespace veltrin
