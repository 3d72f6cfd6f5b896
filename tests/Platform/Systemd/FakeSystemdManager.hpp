#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace veltrin::testing_systemd {

// A stand-in for the user's service manager on a private bus: it owns org.freedesktop.systemd1
// on a connection and thread of its own and serves the Manager calls the helper registration
// makes, over one unit file state per unit name. It records every call (member and unit),
// answers a D-Bus error for the members it is told to fail, answers out of form for the
// members it is told to garble, and removes stop jobs at once or when the test says so,
// emitting JobRemoved. Told how, it runs the jobs of units from the user's unit folder as
// the last Reload loaded them.
class FakeSystemdManager {
public:
    // Runs a job ("StartUnit" or "StopUnit") of `unit` whose file read `loadedText` at the last
    // Reload, on the manager's thread; false fails the job.
    using JobRunner =
        std::function<bool(const std::string& member, const std::string& unit, const std::string& loadedText)>;

    explicit FakeSystemdManager(const std::string& busAddress);
    ~FakeSystemdManager();
    FakeSystemdManager(const FakeSystemdManager&) = delete;
    FakeSystemdManager& operator=(const FakeSystemdManager&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }

    // A known unit's file state ("enabled", "disabled", ...); unknown units give FileNotFound to
    // the file calls and NoSuchUnit to the job calls.
    void setUnitFileState(const std::string& unit, const std::string& state);
    // Keeps this user's unit files as the manager does: a unit file in `folder` is known to the
    // file calls at once ("disabled" until enabled) and can be started after the next Reload.
    void keepUnitFilesIn(const std::filesystem::path& folder);
    std::optional<std::string> unitFileState(const std::string& unit);
    // The unit file's text as the last Reload loaded it.
    std::optional<std::string> loadedUnitText(const std::string& unit);
    // Runs the jobs of units from the folder with `runner` (JobRemoved says how each ended).
    void runJobsWith(JobRunner runner);
    void failMember(const std::string& member);
    void garbleMember(const std::string& member);
    // When held, stop jobs stay queued until removeStopJob(); otherwise they end "done" at once.
    void holdStopJobs(bool hold);
    // Ends the oldest held stop job with `result` and emits JobRemoved for it.
    bool removeStopJob(const std::string& result);

    // "Member unit" per call ("Member" for calls without a unit), in arrival order.
    std::vector<std::string> calls();
    bool sawCall(const std::string& call);

private:
    void perform(std::function<void(sd_bus*)> work);
    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
    int handle(sd_bus_message* message, sd_bus_error* error);

    sd_bus* bus_ = nullptr;
    std::optional<std::string> failure_;
    std::mutex mutex_;
    std::vector<std::function<void(sd_bus*)>> work_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, std::string>> unitStates_;
    std::optional<std::filesystem::path> unitFolder_;
    std::set<std::string> fromFolder_;
    std::set<std::string> loadedFromFolder_;
    std::vector<std::pair<std::string, std::string>> loadedText_;  // unit, text
    JobRunner runner_;
    std::set<std::string> failing_;
    std::set<std::string> garbled_;
    bool holdStopJobs_ = false;
    std::vector<std::pair<std::uint32_t, std::string>> heldJobs_;  // id, unit
    std::uint32_t nextJob_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace veltrin::testing_systemd
