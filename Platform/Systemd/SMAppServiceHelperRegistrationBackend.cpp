#include "Platform/Systemd/SMAppServiceHelperRegistrationBackend.hpp"

#include <chrono>
#include <set>
#include <string_view>
#include <utility>

#include <systemd/sd-bus.h>

namespace veltrin {

namespace {

constexpr const char* systemdName = "org.freedesktop.systemd1";
constexpr const char* systemdPath = "/org/freedesktop/systemd1";
constexpr const char* systemdManagerInterface = "org.freedesktop.systemd1.Manager";
// A user manager that does not answer holds a caller no longer than this per call.
constexpr std::uint64_t systemdCallTimeoutMicroseconds = 5'000'000;
// How long an unregistration waits for its stop job at most; the service gives up far earlier.
constexpr auto stopJobBound = std::chrono::seconds(60);

struct RegistrationBusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~RegistrationBusError() { sd_bus_error_free(&error); }
};

struct RegistrationReply {
    sd_bus_message* message = nullptr;
    ~RegistrationReply() { sd_bus_message_unref(message); }
};

struct RegistrationBus {
    sd_bus* bus = nullptr;
    ~RegistrationBus() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

bool openRegistrationBus(const std::optional<std::string>& address, RegistrationBus& out) {
    sd_bus* bus = nullptr;
    if (address) {
        if (sd_bus_new(&bus) < 0) return false;
        if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return false;
        }
    } else if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    out.bus = bus;
    sd_bus_set_method_call_timeout(bus, systemdCallTimeoutMicroseconds);
    return true;
}

// A method call to the manager whose single argument is the unit name; true on a reply.
bool callWithUnit(sd_bus* bus, const char* member, RegistrationReply& reply, const char* unit) {
    RegistrationBusError error;
    return sd_bus_call_method(bus, systemdName, systemdPath, systemdManagerInterface, member, &error.error, &reply.message,
                              "s", unit) >= 0;
}

// A job-queueing call (StartUnit, StopUnit) with mode "replace"; the job's path on success.
std::optional<std::string> queueJob(sd_bus* bus, const char* member, const char* unit) {
    RegistrationBusError error;
    RegistrationReply reply;
    if (sd_bus_call_method(bus, systemdName, systemdPath, systemdManagerInterface, member, &error.error, &reply.message,
                           "ss", unit, "replace") < 0) {
        return std::nullopt;
    }
    const char* job = nullptr;
    if (sd_bus_message_read(reply.message, "o", &job) <= 0 || !job) return std::nullopt;
    return std::string(job);
}

// EnableUnitFiles or DisableUnitFiles for the one unit; true when the reply has the
// manager's form ("ba(sss)" for enabling, "a(sss)" for disabling).
bool changeUnitFile(sd_bus* bus, bool enable, const char* unit) {
    RegistrationBusError error;
    RegistrationReply reply;
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, systemdName, systemdPath, systemdManagerInterface,
                                       enable ? "EnableUnitFiles" : "DisableUnitFiles") < 0) {
        return false;
    }
    int appended = sd_bus_message_append(call, "as", 1, unit);
    // Not for this boot only; for enabling, no force over a conflicting link.
    if (appended >= 0) appended = enable ? sd_bus_message_append(call, "bb", 0, 0) : sd_bus_message_append(call, "b", 0);
    const int called = appended >= 0 ? sd_bus_call(bus, call, 0, &error.error, &reply.message) : -1;
    sd_bus_message_unref(call);
    if (called < 0) return false;
    if (enable) {
        int carriesInstallInfo = 0;
        if (sd_bus_message_read(reply.message, "b", &carriesInstallInfo) <= 0) return false;
    }
    return sd_bus_message_skip(reply.message, "a(sss)") > 0;
}

// The stop jobs removed so far, by path, with their results.
struct RemovedJobs {
    std::set<std::pair<std::string, std::string>> seen;

    static int onJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
        std::uint32_t id = 0;
        const char* job = nullptr;
        const char* unit = nullptr;
        const char* result = nullptr;
        if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) > 0 && job && result) {
            static_cast<RemovedJobs*>(userdata)->seen.emplace(job, result);
        }
        return 0;
    }

    std::optional<std::string> resultOf(const std::string& job) const {
        for (const auto& [path, result] : seen) {
            if (path == job) return result;
        }
        return std::nullopt;
    }
};

bool stopAndDisable(const std::optional<std::string>& address, const std::atomic<bool>& stopping) {
    const char* unit = SMAppServiceHelperRegistrationBackend::userUnitName;
    RegistrationBus connection;
    if (!openRegistrationBus(address, connection)) return false;
    sd_bus* bus = connection.bus;
    RemovedJobs removed;
    sd_bus_slot* slot = nullptr;
    // Signals from the manager's connection only, asked for before the job can end.
    if (sd_bus_match_signal(bus, &slot, systemdName, systemdPath, systemdManagerInterface, "JobRemoved",
                            &RemovedJobs::onJobRemoved, &removed) < 0) {
        return false;
    }
    struct SlotRelease {
        sd_bus_slot* slot;
        ~SlotRelease() { sd_bus_slot_unref(slot); }
    } release{slot};
    {
        RegistrationBusError error;
        RegistrationReply reply;
        if (sd_bus_call_method(bus, systemdName, systemdPath, systemdManagerInterface, "Subscribe", &error.error,
                               &reply.message, "") < 0) {
            return false;
        }
    }
    const auto job = queueJob(bus, "StopUnit", unit);
    if (!job) return false;
    if (!changeUnitFile(bus, false, unit)) return false;
    if (*job == "/") return true;  // nothing was queued
    const auto deadline = std::chrono::steady_clock::now() + stopJobBound;
    while (!stopping.load()) {
        int processed = 0;
        while ((processed = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (processed < 0) return false;  // the connection is gone
        if (const auto result = removed.resultOf(*job)) return *result == "done";
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (sd_bus_wait(bus, 100'000) < 0) return false;
    }
    return false;
}

}  // namespace

SMAppServiceHelperRegistrationBackend::SMAppServiceHelperRegistrationBackend(std::optional<std::string> busAddress)
    : busAddress_(std::move(busAddress)) {}

SMAppServiceHelperRegistrationBackend::~SMAppServiceHelperRegistrationBackend() {
    stopping_->store(true);
    queue_.shutdown();
}

HelperRegistrationStatus SMAppServiceHelperRegistrationBackend::currentStatus() {
    RegistrationBus connection;
    if (!openRegistrationBus(busAddress_, connection)) return HelperRegistrationStatus::notFound;
    RegistrationReply reply;
    if (!callWithUnit(connection.bus, "GetUnitFileState", reply, userUnitName)) return HelperRegistrationStatus::notFound;
    const char* state = nullptr;
    if (sd_bus_message_read(reply.message, "s", &state) <= 0 || !state) return HelperRegistrationStatus::notFound;
    const std::string_view value(state);
    if (value == "enabled" || value == "enabled-runtime") return HelperRegistrationStatus::enabled;
    return HelperRegistrationStatus::notRegistered;
}

std::expected<void, HelperRegistrationBackendFailure> SMAppServiceHelperRegistrationBackend::registerHelper() {
    const auto failed = std::unexpected(HelperRegistrationBackendFailure::registerFailed);
    RegistrationBus connection;
    if (!openRegistrationBus(busAddress_, connection)) return failed;
    sd_bus* bus = connection.bus;
    if (!changeUnitFile(bus, true, userUnitName)) return failed;
    {
        RegistrationBusError error;
        RegistrationReply reply;
        if (sd_bus_call_method(bus, systemdName, systemdPath, systemdManagerInterface, "Reload", &error.error,
                               &reply.message, "") < 0) {
            return failed;
        }
    }
    if (!queueJob(bus, "StartUnit", userUnitName)) return failed;
    return {};
}

void SMAppServiceHelperRegistrationBackend::unregister(UnregisterCompletion completion) {
    auto shared = std::make_shared<UnregisterCompletion>(std::move(completion));
    queue_.async([address = busAddress_, stopping = stopping_, shared] {
        const bool stopped = stopAndDisable(address, *stopping);
        auto done = std::move(*shared);
        if (!done) return;
        if (stopped) {
            done({});
        } else {
            done(std::unexpected(HelperRegistrationBackendFailure::unregisterFailed));
        }
    });
}

void SMAppServiceHelperRegistrationBackend::openLoginItemsSettings() {}

}  // namespace veltrin
