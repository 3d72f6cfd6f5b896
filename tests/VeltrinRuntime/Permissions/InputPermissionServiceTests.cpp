#include "VeltrinRuntime/Permissions/InputPermissionService.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "VeltrinRuntime/Permissions/DisabledInputModePersister.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationState.hpp"
#include "VeltrinRuntime/Permissions/LiveHostPostEventAccessProvider.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using namespace configuration_test;
using Issue = InputPermissionIssue;
using Status = InputCapabilityStatus;

// Calls that answer at once, or, while gated, each wait until the test answers it.
template <typename T>
struct GatedCalls {
    std::mutex mutex;
    bool gated = false;
    T answer;
    std::vector<Gate<T>> gates;
    std::atomic<int> calls{0};

    explicit GatedCalls(T initial) : answer(std::move(initial)) {}

    asio::awaitable<T> call() {
        Gate<T> gate;
        {
            std::lock_guard lock(mutex);
            if (!gated) {
                ++calls;
                co_return answer;
            }
            gates.push_back(gate);
        }
        ++calls;
        co_return co_await gate.wait();
    }
    void open(std::size_t index, T value) {
        Gate<T> gate;
        {
            std::lock_guard lock(mutex);
            gate = gates.at(index);
        }
        gate.open(std::move(value));
    }
};

SatelliteInputPermissionState readySatellite(std::uint64_t age = 1000) {
    return {Status::granted(), Status::granted(), Status::granted(), age};
}

struct FakeHostPostEvent final : HostPostEventAccessProviding {
    GatedCalls<Status> calls{Status::granted()};
    asio::awaitable<Status> checkPostEventAccess(bool) override { co_return co_await calls.call(); }
};
struct FakeHostCapture final : HostCaptureSuppressionProviding {
    GatedCalls<Status> calls{Status::granted()};
    asio::awaitable<Status> checkCaptureSuppression() override { co_return co_await calls.call(); }
};
struct FakeSatellite final : SatelliteInputPermissionProviding {
    GatedCalls<SatelliteInputPermissionState> calls{readySatellite()};
    std::atomic<int> invalidations{0};
    std::atomic<int> disconnects{0};
    asio::awaitable<SatelliteInputPermissionState> checkSatellitePermissions(bool) override {
        co_return co_await calls.call();
    }
    asio::awaitable<void> invalidateEvidence() override {
        ++invalidations;
        co_return;
    }
    asio::awaitable<void> disconnectAfterAuthorityClosed() override {
        ++disconnects;
        co_return;
    }
};
struct FakePreparation final : InputControlPreparationProviding {
    GatedCalls<InputControlPreparationGates> calls{InputControlPreparationGates::allGrantedGates()};
    asio::awaitable<InputControlPreparationGates> evaluatePreparation(RuntimeRole, bool requestAccess) override {
        EXPECT_TRUE(requestAccess);
        co_return co_await calls.call();
    }
};
// Answers from the shared pool, never on the caller's thread.
struct FakePersister final : InputModePersisting {
    std::mutex mutex;
    std::optional<std::expected<ActiveConfig, ConfigurationError>> answer;
    std::atomic<int> calls{0};
    void persistControlMode(const InputControlPreparationRequest& expected, Completion completion) override {
        ++calls;
        std::expected<ActiveConfig, ConfigurationError> result;
        {
            std::lock_guard lock(mutex);
            if (answer) {
                result = *answer;
            } else {
                // By default: store exactly what was asked for.
                ActiveConfig stored = expected.kind() == InputControlPreparationRequest::Case::active
                                          ? std::get<InputControlPreparationRequest::Active>(expected.value).config
                                          : oldActive();
                stored.inputMode = InputMode::control;
                if (expected.kind() == InputControlPreparationRequest::Case::draft) {
                    stored.committedDraftID = std::get<InputControlPreparationRequest::Draft>(expected.value).draft.draftID;
                }
                result = stored;
            }
        }
        asio::post(detachedTaskPool(), [completion, result] { completion(result); });
    }
};

struct ServiceRig {
    std::shared_ptr<FakeHostPostEvent> hostPostEvent = std::make_shared<FakeHostPostEvent>();
    std::shared_ptr<FakeHostCapture> hostCapture = std::make_shared<FakeHostCapture>();
    std::shared_ptr<FakeSatellite> satellite = std::make_shared<FakeSatellite>();
    std::shared_ptr<FakePreparation> preparation = std::make_shared<FakePreparation>();
    std::shared_ptr<FakePersister> persister = std::make_shared<FakePersister>();
    InputPermissionService service;

    explicit ServiceRig(bool controlActivationEnabled = true)
        : service(hostPostEvent, hostCapture, satellite, preparation, persister, controlActivationEnabled) {}

    RoleInputPermissionState check(RuntimeRole role, bool requestAccess = false) {
        return start(service.check(role, requestAccess)).get();
    }
    PreparingControlOutcome prepare(const InputControlPreparationRequest& request) {
        return start(service.prepareControl(request)).get();
    }
};

InputControlPreparationRequest activeRequest() { return InputControlPreparationRequest::active(oldActive()); }

ActiveConfig controlled(ActiveConfig config) {
    config.inputMode = InputMode::control;
    return config;
}

TEST(InputPermissionService, TheHostProbesCaptureSuppressionOnlyOncePostingIsGranted) {
    {
        ServiceRig rig;
        rig.hostPostEvent->calls.answer = Status::deniedOrRestricted(Issue::ambiguousDenial);
        EXPECT_EQ(rig.check(RuntimeRole::host),
                  RoleInputPermissionState::host({Status::deniedOrRestricted(Issue::ambiguousDenial), Status::pending()}));
        EXPECT_EQ(rig.hostCapture->calls.calls, 0);
    }
    ServiceRig rig;
    rig.hostCapture->calls.answer = Status::error(Issue::captureProbeFailed);
    EXPECT_EQ(rig.check(RuntimeRole::host),
              RoleInputPermissionState::host({Status::granted(), Status::error(Issue::captureProbeFailed)}));
    EXPECT_EQ(rig.check(RuntimeRole::satellite, true), RoleInputPermissionState::satellite(readySatellite()));
    EXPECT_EQ(rig.satellite->invalidations, 0);  // one check after another supersedes nothing
}

TEST(InputPermissionService, ConcurrentChecksWithTheSameKeyShareOneProbe) {
    ServiceRig rig;
    rig.satellite->calls.gated = true;
    auto first = start(rig.service.check(RuntimeRole::satellite, true));
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->calls.calls == 1; }));
    auto second = start(rig.service.check(RuntimeRole::satellite, true));
    EXPECT_TRUE(stillRunning(second));
    rig.satellite->calls.open(0, readySatellite(42));
    ASSERT_TRUE(finishes(first) && finishes(second));
    EXPECT_EQ(first.get(), RoleInputPermissionState::satellite(readySatellite(42)));
    EXPECT_EQ(second.get(), RoleInputPermissionState::satellite(readySatellite(42)));
    EXPECT_EQ(rig.satellite->calls.calls, 1);
}

TEST(InputPermissionService, ADifferentKeySupersedesTheRunningCheck) {
    ServiceRig rig;
    rig.satellite->calls.gated = true;
    auto superseded = start(rig.service.check(RuntimeRole::satellite, true));
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->calls.calls == 1; }));
    auto current = start(rig.service.check(RuntimeRole::satellite, false));
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->invalidations == 1; }));
    EXPECT_TRUE(stillRunning(current));  // waits for the old probe to end
    EXPECT_EQ(rig.satellite->calls.calls, 1);
    rig.satellite->calls.open(0, readySatellite(1));
    ASSERT_TRUE(finishes(superseded));
    EXPECT_EQ(superseded.get(), RoleInputPermissionState::pending(RuntimeRole::satellite));
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->calls.calls == 2; }));
    rig.satellite->calls.open(1, readySatellite(2));
    ASSERT_TRUE(finishes(current));
    EXPECT_EQ(current.get(), RoleInputPermissionState::satellite(readySatellite(2)));

    // The evidence is invalidated whatever the roles: a host check supersedes a satellite one.
    auto satelliteCheck = start(rig.service.check(RuntimeRole::satellite, true));
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->calls.calls == 3; }));
    auto hostCheck = start(rig.service.check(RuntimeRole::host, true));
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->invalidations == 2; }));
    rig.satellite->calls.open(2, readySatellite(3));
    ASSERT_TRUE(finishes(satelliteCheck) && finishes(hostCheck));
    EXPECT_EQ(satelliteCheck.get(), RoleInputPermissionState::pending(RuntimeRole::satellite));
    EXPECT_EQ(hostCheck.get(), RoleInputPermissionState::host({Status::granted(), Status::granted()}));
}

TEST(InputPermissionService, InvalidatingDuringACheckWaitsForItAndMakesItPending) {
    ServiceRig rig;
    rig.satellite->calls.gated = true;
    auto checking = start(rig.service.check(RuntimeRole::satellite, false));
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->calls.calls == 1; }));
    auto invalidating = start(rig.service.invalidate());
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->invalidations == 1; }));
    EXPECT_TRUE(stillRunning(invalidating));
    rig.satellite->calls.open(0, readySatellite());
    ASSERT_TRUE(finishes(invalidating) && finishes(checking));
    EXPECT_EQ(checking.get(), RoleInputPermissionState::pending(RuntimeRole::satellite));

    rig.satellite->calls.gated = false;
    EXPECT_EQ(rig.check(RuntimeRole::satellite), RoleInputPermissionState::satellite(readySatellite()));
    EXPECT_EQ(rig.satellite->calls.calls, 2);  // a new probe, not the old value

    start(rig.service.disconnectAfterAuthorityClosed()).get();
    EXPECT_EQ(rig.satellite->invalidations, 2);
    EXPECT_EQ(rig.satellite->disconnects, 1);
}

TEST(InputPermissionService, InvalidatingDuringGateEvaluationWaitsForTheGatesAndCancelsThePreparation) {
    ServiceRig rig;
    rig.preparation->calls.gated = true;
    auto preparing = start(rig.service.prepareControl(activeRequest()));
    ASSERT_TRUE(waitUntil([&] { return rig.preparation->calls.calls == 1; }));
    EXPECT_EQ(rig.check(RuntimeRole::satellite), RoleInputPermissionState::pending(RuntimeRole::satellite));
    EXPECT_EQ(rig.prepare(activeRequest()), PreparingControlOutcome::remainedRovori(Issue::operationInProgress));
    auto first = start(rig.service.invalidate());
    auto second = start(rig.service.disconnectAfterAuthorityClosed());
    ASSERT_TRUE(waitUntil([&] { return rig.satellite->invalidations == 2; }));
    EXPECT_TRUE(stillRunning(first));
    EXPECT_TRUE(stillRunning(second));
    rig.preparation->calls.open(0, InputControlPreparationGates::allGrantedGates());
    ASSERT_TRUE(finishes(first) && finishes(second) && finishes(preparing));
    EXPECT_EQ(preparing.get(), PreparingControlOutcome::remainedRovori(Issue::operationCancelled));
    EXPECT_EQ(rig.persister->calls, 0);
    // The preparation left nothing behind.
    rig.preparation->calls.gated = false;
    EXPECT_EQ(rig.prepare(activeRequest()), PreparingControlOutcome::activated(controlled(oldActive())));
}

TEST(InputPermissionService, PreparationOutcomes) {
    {
        ServiceRig rig(false);
        EXPECT_EQ(rig.prepare(activeRequest()), PreparingControlOutcome::featureDisabled());
    }
    {
        // Already in control: activated as it is, even while a check runs; nothing evaluated or stored.
        ServiceRig rig;
        rig.satellite->calls.gated = true;
        auto checking = start(rig.service.check(RuntimeRole::satellite, false));
        ASSERT_TRUE(waitUntil([&] { return rig.satellite->calls.calls == 1; }));
        EXPECT_EQ(rig.prepare(InputControlPreparationRequest::active(controlled(oldActive()))),
                  PreparingControlOutcome::activated(controlled(oldActive())));
        EXPECT_EQ(rig.prepare(activeRequest()), PreparingControlOutcome::remainedRovori(Issue::operationInProgress));
        rig.satellite->calls.open(0, readySatellite());
        ASSERT_TRUE(finishes(checking));
        EXPECT_EQ(rig.preparation->calls.calls, 0);
        EXPECT_EQ(rig.persister->calls, 0);
    }
    {
        // No role: refused, and the next preparation is not refused as busy.
        ServiceRig rig;
        EXPECT_EQ(rig.prepare(InputControlPreparationRequest::draft(OnboardingDraft::fresh())),
                  PreparingControlOutcome::remainedRovori(Issue::configurationUnavailable));
        const auto draft = candidateDraft();
        auto committed = controlled(oldActive());
        committed.committedDraftID = draft.draftID;
        EXPECT_EQ(rig.prepare(InputControlPreparationRequest::draft(draft)), PreparingControlOutcome::activated(committed));
    }

    auto otherDraft = controlled(oldActive());
    otherDraft.committedDraftID = DraftID::random();
    auto otherCamera = controlled(oldActive());
    otherCamera.cameraID = "other";
    const struct {
        const char* name;
        InputControlPreparationRequest request;
        std::optional<std::expected<ActiveConfig, ConfigurationError>> stored;
        PreparingControlOutcome expected;
    } persisting[] = {
        {"fails", activeRequest(), std::unexpected(ConfigurationError(RuntimeConfigurationError::activeConfigurationChanged)),
         PreparingControlOutcome::remainedRovori(Issue::persistenceFailed)},
        {"other draft", InputControlPreparationRequest::draft(candidateDraft()), otherDraft,
         PreparingControlOutcome::remainedRovori(Issue::persistenceFailed)},
        {"other camera", activeRequest(), otherCamera, PreparingControlOutcome::remainedRovori(Issue::persistenceFailed)},
        {"still measuring", activeRequest(), oldActive(), PreparingControlOutcome::remainedRovori(Issue::persistenceFailed)},
        {"stored", activeRequest(), controlled(oldActive()), PreparingControlOutcome::activated(controlled(oldActive()))},
    };
    for (const auto& row : persisting) {
        ServiceRig rig;
        rig.persister->answer = row.stored;
        EXPECT_EQ(rig.prepare(row.request), row.expected) << row.name;
        EXPECT_EQ(rig.persister->calls, 1) << row.name;
    }

    const struct {
        InputControlPreparationGates gates;
        Issue expected;
    } refused[] = {
        {{Status::granted(), Status::error(Issue::helperUnavailable), Status::pending(Issue::selfTestFailed),
          Status::granted()},
         Issue::helperUnavailable},
        {{Status::granted(), Status{InputPermissionPhase::error, std::nullopt}, Status::pending(Issue::selfTestFailed), Status::granted()},
         Issue::featureUnavailable},
    };
    for (const auto& row : refused) {
        ServiceRig rig;
        rig.preparation->calls.answer = row.gates;
        EXPECT_EQ(rig.prepare(activeRequest()), PreparingControlOutcome::remainedRovori(row.expected));
        EXPECT_EQ(rig.persister->calls, 0);
    }
}

TEST(InputPermissionService, TheUnavailableServiceRefusesControlAndReportsNothingWired) {
    auto service = InputPermissionService::unavailable();
    EXPECT_EQ(start(service->prepareControl(activeRequest())).get(), PreparingControlOutcome::featureDisabled());
    EXPECT_EQ(start(service->check(RuntimeRole::host, true)).get(),
              RoleInputPermissionState::host({Status::pending(Issue::featureUnavailable), Status::pending()}));
    EXPECT_EQ(start(service->check(RuntimeRole::satellite, true)).get(),
              RoleInputPermissionState::satellite(
                  {Status::error(Issue::helperUnavailable), Status::pending(), Status::pending(), std::nullopt}));
    start(service->invalidate()).get();

    std::optional<std::expected<ActiveConfig, ConfigurationError>> stored;
    DisabledInputModePersister().persistControlMode(activeRequest(), [&](auto result) { stored = result; });
    ASSERT_TRUE(stored && !stored->has_value());
    EXPECT_EQ(stored->error(), ConfigurationError(DisabledInputModePersistenceError::disabled));
    EXPECT_EQ(describe(stored->error()), "disabled");
}

struct ThrowingSatellite final : SatelliteInputPermissionProviding {
    asio::awaitable<SatelliteInputPermissionState> checkSatellitePermissions(bool) override {
        throw std::runtime_error("helper gone");
        co_return SatelliteInputPermissionState::pending();
    }
    asio::awaitable<void> invalidateEvidence() override { co_return; }
};
struct ThrowingPreparation final : InputControlPreparationProviding {
    asio::awaitable<InputControlPreparationGates> evaluatePreparation(RuntimeRole, bool) override {
        throw std::runtime_error("probe failed");
        co_return InputControlPreparationGates::allGrantedGates();
    }
};

TEST(InputPermissionService, AProviderThatThrowsGivesPendingAndLeavesNothingRunning) {
    auto persister = std::make_shared<FakePersister>();
    InputPermissionService service(std::make_shared<FakeHostPostEvent>(), std::make_shared<FakeHostCapture>(),
                                   std::make_shared<ThrowingSatellite>(), std::make_shared<ThrowingPreparation>(),
                                   persister, true);
    for (int round = 0; round < 2; ++round) {  // the second round finds nothing left busy
        EXPECT_EQ(start(service.check(RuntimeRole::satellite, true)).get(),
                  RoleInputPermissionState::pending(RuntimeRole::satellite));
        EXPECT_EQ(start(service.prepareControl(activeRequest())).get(),
                  PreparingControlOutcome::remainedRovori(Issue::featureUnavailable));
    }
    EXPECT_EQ(persister->calls, 0);
}

struct ScriptedPostEventSystem final : PostEventAccessSystemProviding {
    std::vector<bool> preflights;
    bool request = false;
    bool managedPolicy = false;
    int requests = 0;
    bool preflightPostEventAccess() override {
        const bool answer = preflights.front();
        if (preflights.size() > 1) preflights.erase(preflights.begin());
        return answer;
    }
    bool requestPostEventAccess() override {
        ++requests;
        return request;
    }
    bool hasExplicitManagedPolicyRestriction() override { return managedPolicy; }
};

TEST(LiveHostPostEventAccessProvider, GrantsWhenAllowedOrAllowedOnAskingAndNamesAManagedPolicy) {
    const struct {
        std::vector<bool> preflights;
        bool requestAccess;
        bool request;
        bool managedPolicy;
        Status expected;
        int requests;
    } rows[] = {
        {{true}, false, false, false, Status::granted(), 0},
        {{false, true}, true, true, false, Status::granted(), 1},
        {{false, false}, true, true, false, Status::deniedOrRestricted(Issue::ambiguousDenial), 1},
        {{false, true}, true, false, true, Status::deniedOrRestricted(Issue::explicitManagedPolicy), 1},
        {{false, true}, false, true, false, Status::deniedOrRestricted(Issue::ambiguousDenial), 0},
    };
    for (const auto& row : rows) {
        auto system = std::make_shared<ScriptedPostEventSystem>();
        system->preflights = row.preflights;
        system->request = row.request;
        system->managedPolicy = row.managedPolicy;
        LiveHostPostEventAccessProvider provider(system);
        EXPECT_EQ(provider.checkNow(row.requestAccess), row.expected);
        EXPECT_EQ(system->requests, row.requests);
    }
}

TEST(InputPermissionValues, GatesSelfTestAgeAndPreparationState) {
    const Status grantedWithIssue{InputPermissionPhase::granted, Issue::captureProbeFailed};
    const struct {
        InputControlPreparationGates gates;
        bool allGranted;
        std::optional<Issue> firstIssue;
    } gateRows[] = {
        {InputControlPreparationGates::allGrantedGates(), true, std::nullopt},
        {{grantedWithIssue, Status::granted(), Status::granted(), Status::granted()}, true, std::nullopt},
        {{grantedWithIssue, Status{InputPermissionPhase::error, std::nullopt}, Status::pending(Issue::selfTestFailed), Status::granted()}, false,
         std::nullopt},
        {{Status::granted(), Status::granted(), Status::checking(), Status::pending(Issue::motionLaneUnavailable)}, false,
         std::nullopt},
        {{Status::granted(), Status::granted(), Status::granted(), Status::pending(Issue::motionLaneUnavailable)}, false,
         Issue::motionLaneUnavailable},
        {InputControlPreparationGates::allPending(), false, std::nullopt},
    };
    for (const auto& row : gateRows) {
        EXPECT_EQ(row.gates.allGranted(), row.allGranted);
        EXPECT_EQ(row.gates.firstIssue(), row.firstIssue);
    }

    const struct {
        Status selfTest;
        std::optional<std::uint64_t> age;
        bool fresh;
    } ageRows[] = {
        {Status::granted(), 299999, true},
        {Status::granted(), 300000, false},
        {Status::granted(), 0, true},
        {Status::granted(), std::nullopt, false},
        {Status::error(Issue::selfTestFailed), 1, false},
    };
    for (const auto& row : ageRows) {
        SatelliteInputPermissionState state = readySatellite();
        state.selfTest = row.selfTest;
        state.selfTestAgeMilliseconds = row.age;
        EXPECT_EQ(state.hasFreshSelfTest(), row.fresh) << row.age.value_or(0);
    }
    EXPECT_EQ(InputPermissionService::maximumSelfTestAgeMilliseconds, 300000u);

    EXPECT_EQ(RoleInputPermissionState::checking(RuntimeRole::satellite),
              RoleInputPermissionState::satellite(SatelliteInputPermissionState::checking()));
    EXPECT_EQ(RoleInputPermissionState::pending(RuntimeRole::host),
              RoleInputPermissionState::host(HostInputPermissionState::pending()));

    InputControlPreparationState state = InputControlPreparationState::disabled();
    EXPECT_FALSE(state.canAttemptPreparation());
    state.featureEnabled = true;
    EXPECT_TRUE(state.canAttemptPreparation());
    state.inFlight = true;
    EXPECT_FALSE(state.canAttemptPreparation());
    state = InputControlPreparationState::disabled();
    state.gates = InputControlPreparationGates::allGrantedGates();
    state.lastIssue = Issue::persistenceFailed;
    EXPECT_TRUE(state.gatesVerified());  // neither the switch nor the last issue counts
}

}  // namespace
}  // namespace veltrin
