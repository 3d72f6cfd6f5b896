#include "Platform/Systemd/SystemdHelperRegistrationBackend.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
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

// How a GetUnitFileState call ended: with a reply, with the manager not knowing the unit, or
// with no manager answering (no owner of its name, no reply, any other error).
enum class UnitFileCall : std::uint8_t { replied, unknownUnit, noManager };

UnitFileCall callGetUnitFileState(sd_bus* bus, RegistrationReply& reply, const char* unit) {
    RegistrationBusError error;
    if (sd_bus_call_method(bus, systemdName, systemdPath, systemdManagerInterface, "GetUnitFileState", &error.error,
                           &reply.message, "s", unit) >= 0) {
        return UnitFileCall::replied;
    }
    // systemd answers FileNotFound for a unit file it has not got; NoSuchUnit for units it has not loaded.
    if (sd_bus_error_has_names(&error.error, SD_BUS_ERROR_FILE_NOT_FOUND, "org.freedesktop.systemd1.NoSuchUnit")) {
        return UnitFileCall::unknownUnit;
    }
    return UnitFileCall::noManager;
}

// The packaged unit's lines; ExecStart is set per installation.
constexpr std::string_view userUnitHead =
    "# The Veltrin input injector for this user, installed by the application beside which\n"
    "# the helper's program lives. A unit of the same name installed for every user is used\n"
    "# instead of this one and never runs beside it.\n"
    "[Unit]\n"
    "Description=Veltrin Input Injector\n"
    "PartOf=graphical-session.target\n"
    "After=graphical-session.target\n"
    "ConditionEnvironment=DISPLAY\n"
    "\n"
    "[Service]\n"
    "Type=simple\n";
constexpr std::string_view userUnitTail =
    "PassEnvironment=DISPLAY XAUTHORITY\n"
    "Restart=on-failure\n"
    "RestartSec=2\n"
    "KillSignal=SIGTERM\n"
    "TimeoutStopSec=5\n"
    "\n"
    "[Install]\n"
    "WantedBy=graphical-session.target\n";

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `text` to `path` through a private temporary file renamed into place.
bool writeUnitFile(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    std::string pattern = (path.parent_path() / ".veltrin-unit-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    bool written = ::fchmod(fd, 0644) == 0;
    std::size_t offset = 0;
    while (written && offset < text.size()) {
        const ssize_t n = ::write(fd, text.data() + offset, text.size() - offset);
        if (n <= 0) written = false;
        else offset += static_cast<std::size_t>(n);
    }
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (written) written = std::rename(pattern.c_str(), path.c_str()) == 0;
    if (!written) std::filesystem::remove(pattern, error);
    return written;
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
    const char* unit = SystemdHelperRegistrationBackend::userUnitName;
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

SystemdHelperRegistrationBackend::SystemdHelperRegistrationBackend(std::optional<std::string> busAddress,
                                                                             std::optional<UserUnit> userUnit,
                                                                             HelperServes helperServes)
    : busAddress_(std::move(busAddress)), userUnit_(std::move(userUnit)), helperServes_(std::move(helperServes)) {}

std::optional<std::string> SystemdHelperRegistrationBackend::userUnitText(const std::filesystem::path& helperProgram) {
    const std::string path = helperProgram.string();
    if (!helperProgram.is_absolute()) return std::nullopt;
    // Quoted as one word; a specifier's "%" doubled. Characters the quoting or the manager's
    // variable expansion would read are refused rather than escaped.
    std::string quoted = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '$' || c == '\'') return std::nullopt;
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return std::string(userUnitHead) + "ExecStart=" + quoted + "\n" + std::string(userUnitTail);
}

std::optional<std::filesystem::path> SystemdHelperRegistrationBackend::defaultUserUnitFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::filesystem::path(config) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "systemd" / "user";
    return std::nullopt;
}

std::pair<SystemdHelperRegistrationBackend::Presence, std::string>
SystemdHelperRegistrationBackend::unitFileState() {
    RegistrationBus connection;
    if (!openRegistrationBus(busAddress_, connection)) return {Presence::noManager, {}};
    RegistrationReply reply;
    switch (callGetUnitFileState(connection.bus, reply, userUnitName)) {
        case UnitFileCall::noManager: return {Presence::noManager, {}};
        case UnitFileCall::unknownUnit: return {Presence::unknown, {}};
        case UnitFileCall::replied: break;
    }
    const char* state = nullptr;
    if (sd_bus_message_read(reply.message, "s", &state) <= 0 || !state) return {Presence::malformed, {}};
    return {Presence::known, state};
}

bool SystemdHelperRegistrationBackend::installableHere() const {
    std::error_code error;
    return userUnit_ && std::filesystem::is_regular_file(userUnit_->helperProgram, error) &&
           ::access(userUnit_->helperProgram.c_str(), X_OK) == 0 && userUnitText(userUnit_->helperProgram);
}

// This user's unit, when there is one, starts the helper beside this application.
bool SystemdHelperRegistrationBackend::userUnitIsCurrent() const {
    if (!userUnit_) return true;
    const auto existing = readWhole(userUnit_->folder / userUnitName);
    if (!existing) return true;
    return existing == userUnitText(userUnit_->helperProgram);
}

SystemdHelperRegistrationBackend::~SystemdHelperRegistrationBackend() {
    stopping_->store(true);
    queue_.shutdown();
}

HelperRegistrationStatus SystemdHelperRegistrationBackend::currentStatus() {
    const auto [presence, state] = unitFileState();
    supervision_.store(HelperSupervision::userManager);
    switch (presence) {
        case Presence::malformed: return HelperRegistrationStatus::notFound;
        case Presence::known:
            if ((state == "enabled" || state == "enabled-runtime") && userUnitIsCurrent()) {
                return HelperRegistrationStatus::enabled;
            }
            return HelperRegistrationStatus::notRegistered;
        case Presence::unknown:
            return installableHere() ? HelperRegistrationStatus::notRegistered : HelperRegistrationStatus::notFound;
        case Presence::noManager:
            if (helperServes_ && helperServes_()) {
                supervision_.store(HelperSupervision::startedByHand);
                return HelperRegistrationStatus::enabled;
            }
            supervision_.store(HelperSupervision::unsupervised);
            return installableHere() ? HelperRegistrationStatus::notRegistered : HelperRegistrationStatus::notFound;
    }
    return HelperRegistrationStatus::notFound;
}

std::filesystem::path SystemdHelperRegistrationBackend::helperProgram() const {
    return userUnit_ ? userUnit_->helperProgram : std::filesystem::path();
}

std::expected<void, HelperRegistrationBackendFailure> SystemdHelperRegistrationBackend::registerHelper() {
    const auto failed = std::unexpected(HelperRegistrationBackendFailure::registerFailed);
    RegistrationBus connection;
    if (!openRegistrationBus(busAddress_, connection)) return failed;
    sd_bus* bus = connection.bus;
    if (userUnit_) {
        const auto path = userUnit_->folder / userUnitName;
        std::error_code error;
        const bool ownUnit = std::filesystem::exists(path, error);
        RegistrationReply reply;
        const auto installed = ownUnit ? UnitFileCall::unknownUnit : callGetUnitFileState(bus, reply, userUnitName);
        if (installed == UnitFileCall::noManager) return failed;
        // A unit installed for every user is used as it is; otherwise this user's is written.
        if (installed == UnitFileCall::unknownUnit) {
            if (!installableHere()) return failed;
            const auto text = userUnitText(userUnit_->helperProgram);
            if (readWhole(path) != text && !writeUnitFile(path, *text)) return failed;
        }
    }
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

void SystemdHelperRegistrationBackend::unregister(UnregisterCompletion completion) {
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

void SystemdHelperRegistrationBackend::openLoginItemsSettings() {}

}  // namespace veltrin
