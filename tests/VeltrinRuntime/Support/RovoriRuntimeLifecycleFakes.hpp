#pragma once

// Test doubles for the runtime's lifecycle and control-preparation tests: a scripted input
// permission service, an in-memory journal that can hold its read, a screen-lock monitor that
// only remembers its handler, and a configuration store scripted call by call for the active
// configuration. Everything is driven from the test's main executor unless said otherwise.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionServicing.hpp"
#include "VeltrinRuntime/PoseCameraSourceHandlers.hpp"
#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"
#include "VeltrinRuntime/ScreenLockMonitor.hpp"

namespace veltrin::test_support {

// A runtime operation without a value as one the harness can run: true once it ended.
inline asio::awaitable<bool> completing(asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return true;
}

inline HostInputPermissionState grantedHostPermissions() {
    return {InputCapabilityStatus::granted(), InputCapabilityStatus::granted()};
}

inline SatelliteInputPermissionState satellitePermissions(std::optional<std::uint64_t> selfTestAgeMilliseconds) {
    return {InputCapabilityStatus::granted(), InputCapabilityStatus::granted(), InputCapabilityStatus::granted(),
            selfTestAgeMilliseconds};
}

// Answers each check and preparation with the next scripted value (a check without a script
// answers granted for the role). `hold` makes the next calls wait until `release`; `during`
// runs inside a preparation, before it answers, on the main executor.
class ScriptedInputPermissionService final : public InputPermissionServicing {
public:
    struct CheckCall {
        RuntimeRole role;
        bool requestAccess;
    };

    std::deque<RoleInputPermissionState> checkResults;
    std::deque<PreparingControlOutcome> prepareResults;
    std::function<void()> duringPrepare;
    std::function<void()> duringCheck;
    std::vector<CheckCall> checks;
    std::vector<InputControlPreparationRequest> preparations;
    bool holdCalls = false;

    // Ends every held call (in the order they began).
    void release() {
        std::vector<std::shared_ptr<OneShotValue<bool>>> gates;
        gates.swap(gates_);
        for (auto& gate : gates) gate->resolve(true);
    }
    std::size_t heldCount() const { return gates_.size(); }

    asio::awaitable<RoleInputPermissionState> check(RuntimeRole role, bool requestAccess) override {
        checks.push_back({role, requestAccess});
        RoleInputPermissionState result = RoleInputPermissionState::host(grantedHostPermissions());
        if (role == RuntimeRole::satellite) result = RoleInputPermissionState::satellite(satellitePermissions(1000));
        if (!checkResults.empty()) {
            result = checkResults.front();
            checkResults.pop_front();
        }
        co_await gate();
        if (duringCheck) duringCheck();
        co_return result;
    }
    asio::awaitable<void> invalidate() override { co_return; }
    asio::awaitable<PreparingControlOutcome> prepareControl(InputControlPreparationRequest expected) override {
        preparations.push_back(expected);
        PreparingControlOutcome outcome = PreparingControlOutcome::featureDisabled();
        if (!prepareResults.empty()) {
            outcome = prepareResults.front();
            prepareResults.pop_front();
        }
        co_await gate();
        if (duringPrepare) duringPrepare();
        co_return outcome;
    }

private:
    asio::awaitable<void> gate() {
        if (!holdCalls) co_return;
        auto gate = std::make_shared<OneShotValue<bool>>();
        gates_.push_back(gate);
        static_cast<void>(co_await gate->value(asio::use_awaitable));
    }

    std::vector<std::shared_ptr<OneShotValue<bool>>> gates_;
};

// A journal in memory. Its reads may be held (they run on the shared pool, so the hold is a
// condition the test releases from its own thread).
class InMemoryJournal final : public JournalWriting {
public:
    explicit InMemoryJournal(std::expected<std::vector<JournalEntry>, JournalError> contents = std::vector<JournalEntry>{})
        : contents_(std::move(contents)) {}

    std::expected<void, JournalError> append(const JournalEntry& entry) override {
        std::lock_guard lock(mutex_);
        if (contents_) contents_->push_back(entry);
        return {};
    }
    std::expected<std::vector<JournalEntry>, JournalError> readEntries() override {
        std::unique_lock lock(mutex_);
        ++readsStarted_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        return contents_;
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    int readsStarted() const {
        std::lock_guard lock(mutex_);
        return readsStarted_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::expected<std::vector<JournalEntry>, JournalError> contents_;
    bool held_ = false;
    int readsStarted_ = 0;
};

class RecordingScreenLockMonitor final : public ScreenLockMonitor {
public:
    void start(std::function<void(ScreenLockState lock)> onChange) override {
        ++starts;
        handler = std::move(onChange);
    }
    void stop() override { ++stops; }

    int starts = 0;
    int stops = 0;
    std::function<void(ScreenLockState lock)> handler;
};

// A camera whose stop waits until the test opens the gate (its start runs at once).
class StopGatedCamera final : public PoseCameraSourceHandlers {
public:
    std::expected<void, CameraStartError> start(const std::optional<std::string>&) override {
        std::lock_guard lock(mutex_);
        running_ = true;
        return {};
    }
    void stop() override {
        std::unique_lock lock(mutex_);
        stopEntered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        running_ = false;
    }
    void setIdle(bool) override {}
    void setActiveOverride(bool) override {}

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool stopEntered() const {
        std::lock_guard lock(mutex_);
        return stopEntered_;
    }
    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool stopEntered_ = false;
    bool open_ = false;
};

// An active-configuration store whose loads and calibration invalidations answer scripted
// results in order, recording the configurations the invalidations named. Any other call,
// and a call past its script, fails.
class ScriptedActiveConfigurationStore final : public RuntimeConfigurationManaging {
public:
    std::deque<Result<std::optional<ActiveConfig>>> loads;
    std::deque<Result<ActiveConfig>> invalidations;
    std::vector<ActiveConfig> invalidated;
    int loadCount = 0;

    static ConfigurationError refusal() { return ConfigurationError(RuntimeConfigurationError::activeConfigurationChanged); }

    Result<std::optional<ActiveConfig>> loadActiveConfiguration() const override {
        std::lock_guard lock(mutex_);
        auto& self = const_cast<ScriptedActiveConfigurationStore&>(*this);
        ++self.loadCount;
        if (self.loads.empty()) return std::unexpected(refusal());
        Result<std::optional<ActiveConfig>> next = self.loads.front();
        self.loads.pop_front();
        return next;
    }
    Result<ActiveConfig> invalidateActiveCalibration(const ActiveConfig& expected) override {
        std::lock_guard lock(mutex_);
        invalidated.push_back(expected);
        if (invalidations.empty()) return std::unexpected(refusal());
        Result<ActiveConfig> next = invalidations.front();
        invalidations.pop_front();
        return next;
    }

    Result<OnboardingDraft> beginOnboardingDraft() override { return std::unexpected(refusal()); }
    Result<OnboardingDraft> saveUpdatedDraft(const OnboardingDraft&, const OnboardingDraft&) override {
        return std::unexpected(refusal());
    }
    Result<OnboardingCancellationResult> cancelOnboarding() override { return std::unexpected(refusal()); }
    Result<ActiveConfig> installActiveCalibration(const std::optional<std::string>&, const GazeCalibration&,
                                                  const ActiveConfig&) override {
        return std::unexpected(refusal());
    }
    Result<RuntimeLinkConfiguration> makeStoredLinkConfiguration(const ActiveConfig&, const PeerID&,
                                                                 const StoredAuthorityTicket&) override {
        return std::unexpected(refusal());
    }
    Result<ForgetLocalPairingResult> forgetLocalPairing() override { return std::unexpected(refusal()); }

private:
    mutable std::mutex mutex_;
};

}  // namespace veltrin::test_support
