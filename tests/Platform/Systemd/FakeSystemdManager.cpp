#include "FakeSystemdManager.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "FakeLogind.hpp"

namespace veltrin::testing_systemd {

namespace {

constexpr const char* fakeManagerPath = "/org/freedesktop/systemd1";
constexpr const char* fakeManagerInterface = "org.freedesktop.systemd1.Manager";

std::string jobPath(std::uint32_t id) { return "/org/freedesktop/systemd1/job/" + std::to_string(id); }

void emitJobRemoved(sd_bus* bus, std::uint32_t id, const std::string& unit, const std::string& result) {
    sd_bus_emit_signal(bus, fakeManagerPath, fakeManagerInterface, "JobRemoved", "uoss", id, jobPath(id).c_str(),
                       unit.c_str(), result.c_str());
    sd_bus_flush(bus);
}

// The unit named by a call's first argument: a string, or the one entry of a string array.
std::string firstUnit(sd_bus_message* message) {
    const char* unit = nullptr;
    if (sd_bus_message_read(message, "s", &unit) > 0 && unit) return unit;
    if (sd_bus_message_enter_container(message, 'a', "s") > 0) {
        if (sd_bus_message_read(message, "s", &unit) > 0 && unit) return unit;
    }
    return {};
}

}  // namespace

FakeSystemdManager::FakeSystemdManager(const std::string& busAddress) {
    bus_ = connectTo(busAddress);
    if (!bus_) {
        failure_ = "cannot connect to " + busAddress;
        return;
    }
    if (sd_bus_add_object(bus_, nullptr, fakeManagerPath, &FakeSystemdManager::onMessage, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0) < 0) {
        failure_ = "cannot own org.freedesktop.systemd1";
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

FakeSystemdManager::~FakeSystemdManager() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void FakeSystemdManager::perform(std::function<void(sd_bus*)> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
}

void FakeSystemdManager::setUnitFileState(const std::string& unit, const std::string& state) {
    std::lock_guard lock(mutex_);
    for (auto& [name, value] : unitStates_) {
        if (name == unit) {
            value = state;
            return;
        }
    }
    unitStates_.emplace_back(unit, state);
}

void FakeSystemdManager::keepUnitFilesIn(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    unitFolder_ = folder;
}

std::optional<std::string> FakeSystemdManager::unitFileState(const std::string& unit) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, value] : unitStates_) {
        if (name == unit) return value;
    }
    return std::nullopt;
}

void FakeSystemdManager::failMember(const std::string& member) {
    std::lock_guard lock(mutex_);
    failing_.insert(member);
}

void FakeSystemdManager::garbleMember(const std::string& member) {
    std::lock_guard lock(mutex_);
    garbled_.insert(member);
}

void FakeSystemdManager::holdStopJobs(bool hold) {
    std::lock_guard lock(mutex_);
    holdStopJobs_ = hold;
}

bool FakeSystemdManager::removeStopJob(const std::string& result) {
    std::lock_guard lock(mutex_);
    if (heldJobs_.empty()) return false;
    auto [id, unit] = heldJobs_.front();
    heldJobs_.erase(heldJobs_.begin());
    work_.push_back([id, unit, result](sd_bus* bus) { emitJobRemoved(bus, id, unit, result); });
    return true;
}

std::optional<std::string> FakeSystemdManager::loadedUnitText(const std::string& unit) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, text] : loadedText_) {
        if (name == unit) return text;
    }
    return std::nullopt;
}

void FakeSystemdManager::runJobsWith(JobRunner runner) {
    std::lock_guard lock(mutex_);
    runner_ = std::move(runner);
}

std::vector<std::string> FakeSystemdManager::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FakeSystemdManager::sawCall(const std::string& call) {
    const auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
}

int FakeSystemdManager::onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    return static_cast<FakeSystemdManager*>(userdata)->handle(message, error);
}

int FakeSystemdManager::handle(sd_bus_message* message, sd_bus_error* error) {
    if (!sd_bus_message_is_method_call(message, fakeManagerInterface, nullptr)) return 0;
    const std::string member = sd_bus_message_get_member(message);
    const std::string unit = firstUnit(message);
    std::unique_lock lock(mutex_);
    calls_.push_back(unit.empty() ? member : member + " " + unit);
    if (failing_.contains(member)) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "refused by the test");
    }
    const bool garbled = garbled_.contains(member);
    auto find = [&] {
        return std::find_if(unitStates_.begin(), unitStates_.end(), [&](const auto& e) { return e.first == unit; });
    };
    auto state = find();
    const bool jobCall = member == "StartUnit" || member == "StopUnit";
    std::error_code fileError;
    // The file calls read the unit folder itself; a unit file seen there is "disabled" until enabled.
    if (state == unitStates_.end() && !jobCall && !unit.empty() && unitFolder_ &&
        std::filesystem::exists(*unitFolder_ / unit, fileError)) {
        unitStates_.emplace_back(unit, "disabled");
        fromFolder_.insert(unit);
        state = find();
    }
    // A unit from the folder takes jobs only once a Reload has loaded it.
    const bool known = state != unitStates_.end() && (!jobCall || !fromFolder_.contains(unit) ||
                                                      loadedFromFolder_.contains(unit));
    // As the manager answers: a unit file it has not got, or a unit it has not loaded.
    auto noSuchUnit = [&] {
        if (!jobCall) return sd_bus_error_setf(error, SD_BUS_ERROR_FILE_NOT_FOUND, "No such file or directory");
        return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", unit.c_str());
    };
    if (member == "GetUnitFileState") {
        if (!known) return noSuchUnit();
        const std::string value = state->second;
        lock.unlock();
        if (garbled) return sd_bus_reply_method_return(message, "u", 7u);
        return sd_bus_reply_method_return(message, "s", value.c_str());
    }
    if (member == "EnableUnitFiles" || member == "DisableUnitFiles") {
        if (!known) return noSuchUnit();
        const bool enable = member == "EnableUnitFiles";
        state->second = enable ? "enabled" : "disabled";
        lock.unlock();
        if (garbled) return sd_bus_reply_method_return(message, "s", "nonsense");
        const std::string link = "/home/user/.config/systemd/user/graphical-session.target.wants/" + unit;
        const char* change = enable ? "symlink" : "unlink";
        if (enable) return sd_bus_reply_method_return(message, "ba(sss)", 0, 1, change, link.c_str(), unit.c_str());
        return sd_bus_reply_method_return(message, "a(sss)", 1, change, link.c_str(), "");
    }
    if (member == "Reload" || member == "Subscribe") {
        if (member == "Reload" && unitFolder_) {
            for (const auto& entry : std::filesystem::directory_iterator(*unitFolder_, fileError)) {
                const std::string name = entry.path().filename().string();
                loadedFromFolder_.insert(name);
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                std::erase_if(loadedText_, [&](const auto& e) { return e.first == name; });
                loadedText_.emplace_back(name, text.str());
                if (std::none_of(unitStates_.begin(), unitStates_.end(), [&](const auto& e) { return e.first == name; })) {
                    unitStates_.emplace_back(name, "disabled");
                    fromFolder_.insert(name);
                }
            }
        }
        lock.unlock();
        return sd_bus_reply_method_return(message, "");
    }
    if (member == "StartUnit" || member == "StopUnit") {
        if (!known) return noSuchUnit();
        const std::uint32_t id = nextJob_++;
        const bool stop = member == "StopUnit";
        const bool hold = holdStopJobs_;
        if (stop && hold) heldJobs_.emplace_back(id, unit);
        // Only what the last Reload loaded runs, as the manager runs it.
        JobRunner runner = fromFolder_.contains(unit) ? runner_ : JobRunner{};
        std::string loaded;
        for (const auto& [name, text] : loadedText_) {
            if (name == unit) loaded = text;
        }
        lock.unlock();
        const int replied = garbled ? sd_bus_reply_method_return(message, "s", "nonsense")
                                    : sd_bus_reply_method_return(message, "o", jobPath(id).c_str());
        if (replied < 0) return replied;
        if (runner) {
            const bool done = runner(member, unit, loaded);
            if (!(stop && hold)) emitJobRemoved(sd_bus_message_get_bus(message), id, unit, done ? "done" : "failed");
        } else if (stop && !hold) {
            emitJobRemoved(sd_bus_message_get_bus(message), id, unit, "done");
        }
        return replied;
    }
    lock.unlock();
    return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

}  // namespace veltrin::testing_systemd
