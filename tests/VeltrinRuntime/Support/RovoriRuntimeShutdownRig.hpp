#pragma once

// What the tests of stopping, forgetting this computer and returning to simulation read and
// set inside the runtime, and the slow or hanging services they stand it against: a journal
// whose appends can fail or hang, a permission service whose invalidation takes time on the
// test's clock, and resource workers whose teardowns can hang.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionServicing.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

struct RovoriRuntimeShutdownTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeShutdownTag> {
    using R = RovoriRuntimeCore;

    static RuntimeRole& role(R& r) { return r.role; }
    static std::optional<ActiveConfig>& activeConfig(R& r) { return r.activeConfig; }
    static bool& started(R& r) { return r.started; }
    static std::shared_ptr<JournalWriting>& journal(R& r) { return r.journal; }
    static const MeasurementJournalReport& journalReport(R& r) { return r.journalReport; }
    static bool& measurementSessionOpen(R& r) { return r.measurementSessionOpen; }
    static bool& journalHalted(R& r) { return r.journalHalted; }
    static bool& journalClosureTimedOut(R& r) { return r.journalClosureTimedOut; }
    static std::optional<RuntimeError>& lastError(R& r) { return r.lastError; }
    static bool& inputClosing(R& r) { return r.inputClosing; }
    static bool& inputDowngradeInFlight(R& r) { return r.inputDowngradeInFlight; }
    static bool& mutationInFlight(R& r) { return r.configurationMutationInFlight; }
    static bool& forgetting(R& r) { return r.forgetting; }
    static bool& linkUp(R& r) { return r.linkUp; }
    static LocalNetworkStatus& localNetworkStatus(R& r) { return r.localNetworkStatus; }
    static RoleInputPermissionState& permissionState(R& r) { return r.inputPermissionState; }
    static std::uint64_t& permissionCheckGeneration(R& r) { return r.inputPermissionCheckGeneration; }
    static InputControlPreparationState& preparationState(R& r) { return r.controlPreparationState; }
    static std::optional<std::uint64_t>& probeBridgeToken(R& r) { return r.hostCaptureProbeBridgeToken; }
    static std::uint64_t& acceptedCameraGeneration(R& r) { return r.acceptedCameraGeneration; }
    static std::uint64_t& acceptedLinkGeneration(R& r) { return r.acceptedLinkGeneration; }
    static std::uint64_t& acceptedNetworkObservationGeneration(R& r) { return r.acceptedNetworkObservationGeneration; }
    static std::uint64_t& configurationTransitionGeneration(R& r) { return r.configurationTransitionGeneration; }
    static std::vector<JournalEntry>& deferredEntries(R& r) { return r.deferredInputAuthorityJournalEntries; }
    static bool& deferringForStop(R& r) { return r.inputAuthorityJournalDeferringForStop; }
    static bool& journalAccepting(R& r) { return r.inputAuthorityJournalAccepting; }
    static AutomaticInputControlState& automatic(R& r) { return r.automaticInputControlState; }
    static bool hasTicks(R& r) { return r.hostTickToken || r.satelliteTickToken; }
    static void scheduleTicks(R& r, ManualRuntimeScheduler& scheduler) {
        r.hostTickToken = scheduler.scheduleRepeating(100, [] {});
        r.satelliteTickToken = scheduler.scheduleRepeating(200, [] {});
    }
    static bool hasAnyWorker(R& r) {
        return r.cameraWorker || r.listenerWorker || r.dialerWorker || r.browserWorker || r.pathMonitorWorker;
    }
    static std::shared_ptr<ReportDialing>& dialer(R& r) { return r.dialer; }
    static std::shared_ptr<RuntimeConfigurationManaging>& configurationManager(R& r) { return r.configurationManager; }
    static bool hasBrowserWorker(R& r) { return r.browserWorker != nullptr; }
    static bool hasCameraWorker(R& r) { return r.cameraWorker != nullptr; }

    // Installs the five workers, each with one (empty) resource running; a teardown calls
    // `teardown` with the worker's label, on the worker's queue.
    static void installWorkers(R& r, std::function<void(const std::string&)> teardown) {
        std::atomic<int> started{0};
        const auto install = [&](auto& slot, const std::string& label) {
            using Worker = typename std::decay_t<decltype(slot)>::element_type;
            using Resource = typename std::invoke_result_t<typename Worker::Make, std::uint64_t>::value_type;
            slot = std::make_shared<Worker>(
                label, [](std::uint64_t) { return std::optional<Resource>(Resource{}); },
                [teardown, label](auto) { teardown(label); });
            slot->start([&started] { ++started; });
        };
        install(r.cameraWorker, "camera");
        install(r.listenerWorker, "listener");
        install(r.dialerWorker, "dialer");
        install(r.browserWorker, "browser");
        install(r.pathMonitorWorker, "path");
        while (started.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static bool differsOnlyByAuthenticatedPin(R& r, const ActiveConfig& original, const ActiveConfig& durable) {
        return r.differsOnlyByAuthenticatedPin(original, durable);
    }
    static void beginInputPermissionInvalidation(R& r, RuntimeRole role) { r.beginInputPermissionInvalidation(role); }
    static void settleInput(R& r) {
        r.inputClosing = false;
        std::vector<std::function<void()>> waiters;
        waiters.swap(r.inputSettlementWaiters);
        for (auto& waiter : waiters) waiter();
    }
};

}  // namespace veltrin

namespace veltrin::test_support {

// A blocking hold a test opens from its own thread; everything waiting on it goes on.
class Latch {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitUntilWaiting(int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Lets late work (on the pool, on worker queues, on the main executor) run to its end for a
// while, so that none of it outlives the test.
inline void letLateWorkFinish(ManualRuntimeScheduler& scheduler) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until) {
        scheduler.runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline void openAndLetFinish(Latch& latch, ManualRuntimeScheduler& scheduler) {
    latch.open();
    letLateWorkFinish(scheduler);
}

// Opens its latch when it goes out of scope, so nothing a failed test left hanging outlives it.
struct OpenOnExit {
    std::shared_ptr<Latch> latch;
    ManualRuntimeScheduler* scheduler;
    ~OpenOnExit() { openAndLetFinish(*latch, *scheduler); }
};

// A journal that records its appends, fails the append at `failAt` (counted from 0), and
// hangs every append on `hold` while it is set.
class ClosingJournal final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry& entry) override {
        if (hold) hold->wait();
        std::lock_guard lock(mutex_);
        if (failAt && attempts_++ == *failAt) return std::unexpected(JournalError(JournalFileError{"write", 28}));
        written_.push_back(entry);
        return {};
    }
    std::vector<JournalEntry> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

    std::shared_ptr<Latch> hold;
    std::optional<std::size_t> failAt;

private:
    mutable std::mutex mutex_;
    std::vector<JournalEntry> written_;
    std::size_t attempts_ = 0;
};

// A permission service whose invalidation and disconnect each take a set time on the test's
// scheduler, recording the order of the calls.
class TimedInputPermissions final : public InputPermissionServicing {
public:
    explicit TimedInputPermissions(std::shared_ptr<ManualRuntimeScheduler> scheduler)
        : scheduler_(std::move(scheduler)) {}

    asio::awaitable<RoleInputPermissionState> check(RuntimeRole role, bool) override {
        co_return RoleInputPermissionState::pending(role);
    }
    asio::awaitable<void> invalidate() override {
        calls.push_back("invalidate");
        co_await wait(invalidateMs);
    }
    asio::awaitable<void> disconnectAfterAuthorityClosed() override {
        calls.push_back("disconnect");
        co_await wait(disconnectMs);
    }
    asio::awaitable<PreparingControlOutcome> prepareControl(InputControlPreparationRequest) override {
        co_return PreparingControlOutcome::featureDisabled();
    }

    double invalidateMs = 0;
    double disconnectMs = 0;
    std::vector<std::string> calls;

private:
    asio::awaitable<void> wait(double ms) {
        if (ms <= 0) co_return;
        auto done = std::make_shared<OneShotValue<bool>>();
        std::shared_ptr<RuntimeTimerToken> timer = scheduler_->scheduleOnce(ms, [done] { done->resolve(true); });
        static_cast<void>(co_await done->value(asio::use_awaitable));
    }

    std::shared_ptr<ManualRuntimeScheduler> scheduler_;
};

// A runtime operation started on the manual main executor; the test moves the time and
// looks whether it ended.
template <typename T>
class StartedOperation {
public:
    StartedOperation(ManualRuntimeScheduler& scheduler, asio::awaitable<T> operation) : scheduler_(scheduler) {
        auto task = [](asio::awaitable<T> inner, std::shared_ptr<std::optional<T>> out) -> asio::awaitable<void> {
            out->emplace(co_await std::move(inner));
        };
        asio::co_spawn(MainExecutorAsioAdapter(scheduler), task(std::move(operation), result_), asio::detached);
        scheduler.runDue();
    }

    // Runs what is due for a while of real time (work on other threads gets to finish), without
    // moving the test's clock; true once the operation ended.
    bool endsWithoutMoreTime(std::chrono::milliseconds realTime = std::chrono::milliseconds(100)) {
        const auto until = std::chrono::steady_clock::now() + realTime;
        while (std::chrono::steady_clock::now() < until) {
            scheduler_.runDue();
            if (result_->has_value()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return result_->has_value();
    }
    // Waits (generously bounded) for the operation to end without moving the clock.
    bool ends() { return endsWithoutMoreTime(std::chrono::seconds(20)); }
    bool ended() const { return result_->has_value(); }
    T& value() { return **result_; }

private:
    ManualRuntimeScheduler& scheduler_;
    std::shared_ptr<std::optional<T>> result_ = std::make_shared<std::optional<T>>();
};

// asio::awaitable<void> as a value the operation can hand back.
inline asio::awaitable<bool> endsTrue(asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return true;
}

}  // namespace veltrin::test_support
