#include "VeltrinRuntime/Permissions/InputPermissionService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VeltrinRuntime/Input/HelperRegistrationService.hpp"
#include "VeltrinRuntime/Permissions/LiveHostPostEventAccessProvider.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using namespace configuration_test;
using Status = InputCapabilityStatus;

// Providers that yield to the pool between steps, so calls overlap.
struct YieldingSatellite final : SatelliteInputPermissionProviding {
    std::atomic<int> checks{0};
    asio::awaitable<SatelliteInputPermissionState> checkSatellitePermissions(bool) override {
        ++checks;
        std::this_thread::yield();
        co_return SatelliteInputPermissionState{Status::granted(), Status::granted(), Status::granted(), 5};
    }
    asio::awaitable<void> invalidateEvidence() override { co_return; }
};
struct GrantingSystem final : PostEventAccessSystemProviding {
    bool preflightPostEventAccess() override { return true; }
    bool requestPostEventAccess() override { return true; }
    bool hasExplicitManagedPolicyRestriction() override { return false; }
};
struct GrantingCapture final : HostCaptureSuppressionProviding {
    asio::awaitable<Status> checkCaptureSuppression() override { co_return Status::granted(); }
};
struct GrantingPreparation final : InputControlPreparationProviding {
    asio::awaitable<InputControlPreparationGates> evaluatePreparation(RuntimeRole, bool) override {
        std::this_thread::yield();
        co_return InputControlPreparationGates::allGrantedGates();
    }
};
struct StoringPersister final : InputModePersisting {
    void persistControlMode(const InputControlPreparationRequest& expected, Completion completion) override {
        ActiveConfig stored = std::get<InputControlPreparationRequest::Active>(expected.value).config;
        stored.inputMode = InputMode::control;
        std::thread([completion, stored] { completion(stored); }).detach();
    }
};

TEST(InputPermissionServiceConcurrency, OverlappingChecksInvalidationsAndPreparationsAllEndAndLeaveItIdle) {
    InputPermissionService service(std::make_shared<LiveHostPostEventAccessProvider>(std::make_shared<GrantingSystem>()),
                                   std::make_shared<GrantingCapture>(), std::make_shared<YieldingSatellite>(),
                                   std::make_shared<GrantingPreparation>(), std::make_shared<StoringPersister>(), true);
    const auto request = InputControlPreparationRequest::active(oldActive());
    std::vector<std::thread> callers;
    std::atomic<int> ended{0};
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&, caller] {
            for (int round = 0; round < 25; ++round) {
                switch ((caller + round) % 4) {
                    case 0:
                        (void)start(service.check(RuntimeRole::satellite, round % 2 == 0)).get();
                        break;
                    case 1:
                        (void)start(service.check(RuntimeRole::host, false)).get();
                        break;
                    case 2:
                        start(service.invalidate()).get();
                        break;
                    default:
                        (void)start(service.prepareControl(request)).get();
                        break;
                }
                ++ended;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(ended, 100);
    // Nothing was left behind: a check and a preparation run as on a fresh service.
    EXPECT_EQ(start(service.check(RuntimeRole::host, false)).get(),
              RoleInputPermissionState::host({Status::granted(), Status::granted()}));
    auto controlled = oldActive();
    controlled.inputMode = InputMode::control;
    EXPECT_EQ(start(service.prepareControl(request)).get(), PreparingControlOutcome::activated(controlled));
}

struct AnsweringBackend final : HelperRegistrationBackend {
    std::atomic<int> unregistrations{0};
    HelperRegistrationStatus currentStatus() override { return HelperRegistrationStatus::enabled; }
    std::expected<void, HelperRegistrationBackendFailure> registerHelper() override { return {}; }
    void unregister(UnregisterCompletion completion) override {
        ++unregistrations;
        std::thread([completion] { completion({}); }).detach();
    }
    void openLoginItemsSettings() override {}
};
// Fires every time-out at once, from another thread, racing the backend's answer.
struct ImmediateTimeouts final : HelperRegistrationTimeoutScheduling {
    struct Token final : HelperRegistrationTimeoutToken {
        void cancel() override {}
    };
    std::shared_ptr<HelperRegistrationTimeoutToken> schedule(double, std::function<void()> action) override {
        std::thread(std::move(action)).detach();
        return std::make_shared<Token>();
    }
};

TEST(HelperRegistrationServiceConcurrency, RacingAnswersTimeOutsAndCancelsEndEveryReplaceOnce) {
    auto backend = std::make_shared<AnsweringBackend>();
    HelperRegistrationService service(backend, std::make_shared<ImmediateTimeouts>());
    std::atomic<int> ended{0};
    std::thread canceller([&] {
        while (ended.load() < 50) {
            (void)start(service.cancelCurrentOperation()).get();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 50; ++round) {
        TaskCancellation task;
        auto replacing = start(service.replaceRegisteredHelper(
            HelperRegistrationExecutionContext::gui, []() -> asio::awaitable<bool> { co_return true; }, task));
        if (round % 3 == 0) task.cancel();
        ASSERT_TRUE(finishes(replacing));
        const auto result = replacing.get();
        if (!result) {
            EXPECT_TRUE(result.error() == HelperRegistrationFailure::operationCancelled ||
                        result.error() == HelperRegistrationFailure::unregisterTimedOut)
                << int(result.error());
        }
        ++ended;
    }
    canceller.join();
    EXPECT_EQ(start(service.cancelCurrentOperation()).get(), false);
    EXPECT_EQ(start(service.ensureRegistered(HelperRegistrationExecutionContext::gui)).get(),
              (HelperRegistrationOutcome{HelperRegistrationStatus::enabled, false}));
}

}  // namespace
}  // namespace veltrin
