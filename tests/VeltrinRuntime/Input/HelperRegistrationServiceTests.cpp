#include "VeltrinRuntime/Input/HelperRegistrationService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "VeltrinRuntime/Support/AwaitableDriving.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using Failure = HelperRegistrationFailure;
using Status = HelperRegistrationStatus;
using Context = HelperRegistrationExecutionContext;
using Result = HelperRegistrationService::RegistrationResult;

// The service manager in memory: `register` leaves `statusAfterRegister`; an unregistration
// completes when the test says so (or at once, when `unregisterAnswer` is set).
struct FakeBackend final : HelperRegistrationBackend {
    std::mutex mutex;
    Status current = Status::enabled;
    Status statusAfterRegister = Status::enabled;
    bool registerSucceeds = true;
    std::optional<std::expected<void, HelperRegistrationBackendFailure>> unregisterAnswer;
    std::vector<UnregisterCompletion> pendingUnregistrations;
    std::atomic<int> registerCalls{0};
    std::atomic<int> unregisterCalls{0};
    std::atomic<int> settingsOpened{0};

    Status currentStatus() override {
        std::lock_guard lock(mutex);
        return current;
    }
    std::expected<void, HelperRegistrationBackendFailure> registerHelper() override {
        ++registerCalls;
        std::lock_guard lock(mutex);
        current = statusAfterRegister;
        if (registerSucceeds) return {};
        return std::unexpected(HelperRegistrationBackendFailure::registerFailed);
    }
    void unregister(UnregisterCompletion completion) override {
        ++unregisterCalls;
        std::unique_lock lock(mutex);
        if (unregisterAnswer) {
            const auto answer = *unregisterAnswer;
            if (answer) current = Status::notRegistered;
            lock.unlock();
            completion(answer);
            return;
        }
        pendingUnregistrations.push_back(std::move(completion));
    }
    void openLoginItemsSettings() override { ++settingsOpened; }

    void completeUnregistration(std::expected<void, HelperRegistrationBackendFailure> result) {
        UnregisterCompletion completion;
        {
            std::lock_guard lock(mutex);
            completion = std::move(pendingUnregistrations.front());
            pendingUnregistrations.erase(pendingUnregistrations.begin());
            if (result) current = Status::notRegistered;
        }
        completion(result);
    }
};

// Time-outs that run only when the test fires them.
struct ManualTimeoutScheduler final : HelperRegistrationTimeoutScheduling {
    struct Token final : HelperRegistrationTimeoutToken {
        std::atomic<bool> cancelled{false};
        void cancel() override { cancelled = true; }
    };
    struct Scheduled {
        double delaySeconds;
        std::function<void()> action;
        std::shared_ptr<Token> token;
    };
    std::mutex mutex;
    std::vector<Scheduled> scheduled;

    std::shared_ptr<HelperRegistrationTimeoutToken> schedule(double delaySeconds, std::function<void()> action) override {
        auto token = std::make_shared<Token>();
        std::lock_guard lock(mutex);
        scheduled.push_back({delaySeconds, std::move(action), token});
        return token;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return scheduled.size();
    }
    Scheduled at(std::size_t index) {
        std::lock_guard lock(mutex);
        return scheduled.at(index);
    }
    void fire(std::size_t index) {
        const auto entry = at(index);
        if (!entry.token->cancelled) entry.action();
    }
};

struct RegistrationRig {
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::shared_ptr<ManualTimeoutScheduler> timeouts = std::make_shared<ManualTimeoutScheduler>();
    HelperRegistrationService service{backend, timeouts};
    Gate<bool> drainGate;
    std::atomic<int> drains{0};

    HelperRegistrationService::DrainBeforeReplacement gatedDrain() {
        return [this]() -> asio::awaitable<bool> {
            ++drains;
            co_return co_await drainGate.wait();
        };
    }
    static HelperRegistrationService::DrainBeforeReplacement drainAnswering(bool answer) {
        return [answer]() -> asio::awaitable<bool> { co_return answer; };
    }
    Result ensure(Context context = Context::gui) { return start(service.ensureRegistered(context)).get(); }
    Result replace(bool drainAnswer = true, Context context = Context::gui) {
        return start(service.replaceRegisteredHelper(context, drainAnswering(drainAnswer))).get();
    }
};

TEST(HelperRegistrationService, RegisteringAfterAChangeDecidesByTheCallAndTheStatusAfterwards) {
    const struct {
        bool registerSucceeds;
        Status after;
        Result expected;
    } rows[] = {
        {true, Status::enabled, HelperRegistrationOutcome{Status::enabled, true}},
        {true, Status::notRegistered, std::unexpected(Failure::registerFailed)},
        {true, Status::requiresApproval, HelperRegistrationOutcome{Status::requiresApproval, true}},
        {true, Status::notFound, std::unexpected(Failure::helperNotFound)},
        {false, Status::enabled, std::unexpected(Failure::registerFailed)},
        {false, Status::notRegistered, std::unexpected(Failure::registerFailed)},
        {false, Status::requiresApproval, HelperRegistrationOutcome{Status::requiresApproval, true}},
        {false, Status::notFound, std::unexpected(Failure::helperNotFound)},
    };
    for (const auto& row : rows) {
        for (const bool viaReplace : {false, true}) {
            RegistrationRig rig;
            rig.backend->current = Status::notRegistered;
            rig.backend->registerSucceeds = row.registerSucceeds;
            rig.backend->statusAfterRegister = row.after;
            const Result result = viaReplace ? rig.replace() : rig.ensure();
            EXPECT_EQ(result, row.expected) << row.registerSucceeds << " " << int(row.after) << " " << viaReplace;
            EXPECT_EQ(rig.backend->registerCalls, 1);
            EXPECT_EQ(rig.backend->unregisterCalls, 0);  // nothing installed: no unregistration
        }
    }
}

TEST(HelperRegistrationService, EnsureLeavesAnInstalledHelperAndRefusesHeadless) {
    for (const Status installed : {Status::enabled, Status::requiresApproval}) {
        RegistrationRig rig;
        rig.backend->current = installed;
        EXPECT_EQ(rig.ensure(Context::explicitDiagnostic), (HelperRegistrationOutcome{installed, false}));
        EXPECT_EQ(rig.backend->registerCalls, 0);
    }
    RegistrationRig rig;
    rig.backend->current = Status::notFound;
    rig.backend->statusAfterRegister = Status::notFound;
    EXPECT_EQ(rig.ensure(Context::headless), std::unexpected(Failure::mutationNotAllowed));
    EXPECT_EQ(rig.replace(true, Context::headless), std::unexpected(Failure::mutationNotAllowed));
    EXPECT_EQ(rig.backend->registerCalls, 0);
    EXPECT_EQ(rig.ensure(), std::unexpected(Failure::helperNotFound));  // registering found nothing
    EXPECT_EQ(start(rig.service.status()).get(), Status::notFound);
}

TEST(HelperRegistrationService, ReplaceUnregistersThenRegistersAndReportsEachFailure) {
    {
        RegistrationRig rig;
        rig.backend->unregisterAnswer = std::expected<void, HelperRegistrationBackendFailure>{};
        EXPECT_EQ(rig.replace(), (HelperRegistrationOutcome{Status::enabled, true}));
        EXPECT_EQ(rig.backend->unregisterCalls, 1);
        EXPECT_EQ(rig.backend->registerCalls, 1);
        ASSERT_EQ(rig.timeouts->count(), 1u);
        EXPECT_EQ(rig.timeouts->at(0).delaySeconds, 5.0);
        EXPECT_TRUE(rig.timeouts->at(0).token->cancelled);  // the answer came first
    }
    {
        RegistrationRig rig;
        rig.backend->unregisterAnswer = std::unexpected(HelperRegistrationBackendFailure::unregisterFailed);
        EXPECT_EQ(rig.replace(), std::unexpected(Failure::unregisterFailed));
        EXPECT_EQ(rig.backend->registerCalls, 0);
    }
    {
        RegistrationRig rig;
        EXPECT_EQ(rig.replace(false), std::unexpected(Failure::drainFailed));
        EXPECT_EQ(rig.backend->unregisterCalls, 0);
        // A drain that throws has not drained: the replace ends, and nothing stays active.
        EXPECT_EQ(start(rig.service.replaceRegisteredHelper(Context::gui, []() -> asio::awaitable<bool> {
                      throw std::runtime_error("drain failed");
                      co_return true;
                  })).get(),
                  std::unexpected(Failure::drainFailed));
        EXPECT_EQ(rig.backend->unregisterCalls, 0);
        EXPECT_EQ(rig.ensure(), (HelperRegistrationOutcome{Status::enabled, false}));
    }
    {
        RegistrationRig rig;
        rig.backend->current = Status::notFound;
        EXPECT_EQ(rig.replace(), std::unexpected(Failure::helperNotFound));
        EXPECT_EQ(start(rig.service.cancelCurrentOperation()).get(), false);  // finished: nothing active
    }
    {
        RegistrationRig rig;
        TaskCancellation task;
        task.cancel();
        EXPECT_EQ(start(rig.service.replaceRegisteredHelper(Context::gui, RegistrationRig::drainAnswering(true), task)).get(),
                  std::unexpected(Failure::operationCancelled));
    }
}

TEST(HelperRegistrationService, AnUnregistrationThatNeverAnswersTimesOutAndItsLateAnswerChangesNothing) {
    RegistrationRig rig;
    auto replacing = start(rig.service.replaceRegisteredHelper(Context::gui, RegistrationRig::drainAnswering(true)));
    ASSERT_TRUE(waitUntil([&] { return rig.timeouts->count() == 1 && rig.backend->unregisterCalls == 1; }));
    EXPECT_EQ(rig.timeouts->at(0).delaySeconds, HelperRegistrationService::defaultUnregisterTimeout);
    EXPECT_TRUE(stillRunning(replacing));
    rig.timeouts->fire(0);
    ASSERT_TRUE(finishes(replacing));
    EXPECT_EQ(replacing.get(), std::unexpected(Failure::unregisterTimedOut));

    rig.backend->completeUnregistration({});  // late: finds the waiter resolved
    EXPECT_EQ(rig.backend->registerCalls, 0);
    EXPECT_EQ(start(rig.service.cancelCurrentOperation()).get(), false);
    EXPECT_EQ(start(rig.service.status()).get(), Status::notRegistered);
    EXPECT_EQ(rig.ensure(), (HelperRegistrationOutcome{Status::enabled, true}));  // free to register again
}

TEST(HelperRegistrationService, CancellingDuringTheDrainEndsTheReplaceWithoutUnregistering) {
    RegistrationRig rig;
    auto replacing = start(rig.service.replaceRegisteredHelper(Context::gui, rig.gatedDrain()));
    ASSERT_TRUE(waitUntil([&] { return rig.drains == 1; }));
    EXPECT_EQ(rig.ensure(), std::unexpected(Failure::operationInProgress));
    EXPECT_EQ(start(rig.service.replaceRegisteredHelper(Context::gui, RegistrationRig::drainAnswering(true))).get(),
              std::unexpected(Failure::operationInProgress));
    EXPECT_EQ(start(rig.service.cancelCurrentOperation()).get(), true);
    EXPECT_TRUE(stillRunning(replacing));  // the drain runs to its end
    rig.drainGate.open(true);
    ASSERT_TRUE(finishes(replacing));
    EXPECT_EQ(replacing.get(), std::unexpected(Failure::operationCancelled));
    EXPECT_EQ(rig.backend->unregisterCalls, 0);
    EXPECT_EQ(rig.ensure(), (HelperRegistrationOutcome{Status::enabled, false}));  // works again
}

TEST(HelperRegistrationService, CancellingDuringTheUnregistrationWaitResolvesItAtOnce) {
    for (const bool byTask : {false, true}) {
        RegistrationRig rig;
        TaskCancellation task;
        auto replacing =
            start(rig.service.replaceRegisteredHelper(Context::gui, RegistrationRig::drainAnswering(true), task));
        ASSERT_TRUE(waitUntil([&] { return rig.backend->unregisterCalls == 1; }));
        if (byTask) {
            task.cancel();
        } else {
            EXPECT_EQ(start(rig.service.cancelCurrentOperation()).get(), true);
        }
        ASSERT_TRUE(finishes(replacing));
        EXPECT_EQ(replacing.get(), std::unexpected(Failure::operationCancelled)) << byTask;
        ASSERT_TRUE(waitUntil([&] { return rig.timeouts->at(0).token->cancelled.load(); }));
        rig.backend->completeUnregistration({});
        rig.timeouts->fire(0);
        EXPECT_EQ(rig.backend->registerCalls, 0);
        EXPECT_EQ(start(rig.service.cancelCurrentOperation()).get(), false);
    }
}

TEST(HelperRegistrationService, OnlyTheWindowedApplicationOpensTheSettings) {
    RegistrationRig rig;
    for (const Context context : {Context::explicitDiagnostic, Context::headless}) {
        EXPECT_EQ(start(rig.service.openLoginItemsSettings(context)).get(),
                  std::unexpected(Failure::mutationNotAllowed));
    }
    EXPECT_TRUE(start(rig.service.openLoginItemsSettings(Context::gui)).get().has_value());
    EXPECT_EQ(rig.backend->settingsOpened, 1);
}

asio::awaitable<UnregisterWaitOutcome> waitFor(OneShotUnregisterWaiter& waiter) {
    co_return co_await waiter.wait(asio::use_awaitable);
}

TEST(OneShotUnregisterWaiter, TheFirstOutcomeWinsAndATokenArrivingLateIsCancelled) {
    OneShotUnregisterWaiter waiter;
    auto early = std::make_shared<ManualTimeoutScheduler::Token>();
    waiter.installTimeoutToken(early);
    waiter.resolve(UnregisterWaitOutcome::failed);
    waiter.resolve(UnregisterWaitOutcome::success);
    EXPECT_EQ(waiter.resolvedOutcome(), UnregisterWaitOutcome::failed);
    EXPECT_TRUE(early->cancelled);
    auto late = std::make_shared<ManualTimeoutScheduler::Token>();
    waiter.installTimeoutToken(late);
    EXPECT_TRUE(late->cancelled);
    auto waited = start(waitFor(waiter));
    ASSERT_TRUE(finishes(waited));
    EXPECT_EQ(waited.get(), UnregisterWaitOutcome::failed);
}

using HelperRegistrationServiceDeathTest = ::testing::Test;

TEST_F(HelperRegistrationServiceDeathTest, TheTimeoutMustBeFinitePositiveAndAtMostThirtySeconds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto backend = std::make_shared<FakeBackend>();
    auto timeouts = std::make_shared<ManualTimeoutScheduler>();
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 30.0001}) {
        EXPECT_DEATH(HelperRegistrationService(backend, timeouts, bad), "time-out") << bad;
    }
    HelperRegistrationService atLimit(backend, timeouts, 30.0);
    EXPECT_EQ(atLimit.unregisterTimeout(), 30.0);
}

}  // namespace
}  // namespace veltrin
