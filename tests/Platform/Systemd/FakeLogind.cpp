#include "FakeLogind.hpp"

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

namespace veltrin::testing_systemd {

namespace {
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
}

namespace {
sd_bus* connectOnce(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}
}  // namespace

// A busy machine may refuse a connection to the private bus for a moment: try again for a
// few seconds before giving up.
sd_bus* connectTo(const std::string& address) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        if (sd_bus* bus = connectOnce(address)) return bus;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void emitSessionSignal(sd_bus* bus, const char* member) {
    sd_bus_emit_signal(bus, FakeLogind::sessionPath, sessionInterface, member, "");
    sd_bus_flush(bus);
}

void emitLockedHintChanged(sd_bus* bus, bool locked) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_signal(bus, &message, FakeLogind::sessionPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged") < 0) {
        return;
    }
    sd_bus_message_append(message, "sa{sv}as", sessionInterface, 1, "LockedHint", "b", static_cast<int>(locked), 0);
    sd_bus_send(bus, message, nullptr);
    sd_bus_message_unref(message);
    sd_bus_flush(bus);
}

FakeLogind::FakeLogind(const std::string& busAddress, bool answersGetSessionByPID, bool lockedHint)
    : answersGetSessionByPID_(answersGetSessionByPID), lockedHint_(lockedHint) {
    bus_ = connectTo(busAddress);
    if (!bus_) {
        failure_ = "cannot connect to " + busAddress;
        return;
    }
    if (sd_bus_add_object(bus_, nullptr, "/org/freedesktop/login1", &FakeLogind::onMessage, this) < 0 ||
        sd_bus_add_object(bus_, nullptr, sessionPath, &FakeLogind::onMessage, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
        failure_ = "cannot own org.freedesktop.login1";
        return;
    }
    thread_ = std::thread([this] {
        while (!stopping_) {
            std::vector<std::function<void(sd_bus*)>> work;
            {
                std::lock_guard lock(mutex_);
                work.swap(work_);
            }
            for (auto& w : work) w(bus_);
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 5'000);
        }
    });
}

FakeLogind::~FakeLogind() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void FakeLogind::perform(std::function<void(sd_bus*)> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
}

void FakeLogind::setLockedHint(bool locked, bool announce) {
    lockedHint_ = locked;
    if (announce) perform([locked](sd_bus* bus) { emitLockedHintChanged(bus, locked); });
}

void FakeLogind::emitLock() {
    perform([](sd_bus* bus) { emitSessionSignal(bus, "Lock"); });
}

void FakeLogind::emitUnlock() {
    perform([](sd_bus* bus) { emitSessionSignal(bus, "Unlock"); });
}

int FakeLogind::onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const std::string_view path = sd_bus_message_get_path(message);
    const char* manager = "org.freedesktop.login1.Manager";
    if (path == "/org/freedesktop/login1") {
        if (sd_bus_message_is_method_call(message, manager, "GetSessionByPID")) {
            if (!self->answersGetSessionByPID_) {
                return sd_bus_reply_method_errorf(message, "org.freedesktop.login1.NoSessionForPID",
                                                  "PID does not belong to any known session");
            }
            return sd_bus_reply_method_return(message, "o", sessionPath);
        }
        if (sd_bus_message_is_method_call(message, manager, "GetSession")) {
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) >= 0 && std::strcmp(name, "auto") == 0) {
                return sd_bus_reply_method_return(message, "o", sessionPath);
            }
            return sd_bus_reply_method_errorf(message, "org.freedesktop.login1.NoSuchSession", "no such session");
        }
        return 0;
    }
    if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
        const char* interface = nullptr;
        const char* property = nullptr;
        if (sd_bus_message_read(message, "ss", &interface, &property) >= 0 &&
            std::strcmp(interface, sessionInterface) == 0 && std::strcmp(property, "LockedHint") == 0) {
            return sd_bus_reply_method_return(message, "v", "b", static_cast<int>(self->lockedHint_.load()));
        }
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, "unknown property");
    }
    return 0;
}

}  // namespace veltrin::testing_systemd
