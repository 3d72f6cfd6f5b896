#include "VeltrinRuntime/Permissions/LiveSatelliteInputPermissionProvider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "LeaseModel/TestValues.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using test::session;
using Issue = InputPermissionIssue;
using Status = InputCapabilityStatus;
using State = SatelliteInputPermissionState;

InjectorClientSnapshot idleSnapshot(std::uint8_t instance, std::uint16_t revision) {
    InjectorClientSnapshot s;
    s.connected = true;
    s.helperInstanceID = session(instance);
    s.helperProtocolRevision = revision;
    s.helperServicePhase = InjectorIPCServicePhase::idle;
    return s;
}

InjectorClientError refused() { return InjectorClientError::helper(InjectorIPCFailureCode::permissionDeniedOrRestricted); }

// A scripted injector client: each connect fails with the next scripted error, or makes the next scripted helper current (the same
// one again when the script is empty); self-tests and recoveries answer from their scripts
// (passing when empty). Every command is counted.
struct FakeClient final : InjectorPermissionClientProviding {
    mutable std::mutex mutex;
    InjectorClientSnapshot state;
    std::deque<InjectorClientSnapshot> helpersOnConnect;
    std::deque<InjectorClientError> connectErrors;
    std::deque<InjectorClientResult> selfTests;
    std::deque<InjectorClientResult> recoveries;
    std::optional<Gate<InjectorClientResult>> selfTestGate;
    std::atomic<int> connects{0}, selfTestCalls{0}, recoverCalls{0}, disconnects{0};
    std::atomic<bool> lastAccess{false};

    InjectorClientSnapshot snapshot() const override {
        std::lock_guard lock(mutex);
        return state;
    }
    asio::awaitable<InjectorClientResult> connect() override {
        ++connects;
        std::lock_guard lock(mutex);
        if (!connectErrors.empty()) {
            const InjectorClientError error = connectErrors.front();
            connectErrors.pop_front();
            co_return std::unexpected(error);
        }
        if (!helpersOnConnect.empty()) {
            state = helpersOnConnect.front();
            helpersOnConnect.pop_front();
        }
        state.connected = true;
        co_return InjectorClientReceipt::connected(
            {*state.helperInstanceID, *state.helperServicePhase, false, false, *state.helperProtocolRevision});
    }
    asio::awaitable<InjectorClientResult> selfTest(bool requestAccess) override {
        ++selfTestCalls;
        lastAccess = requestAccess;
        if (selfTestGate) co_return co_await selfTestGate->wait();
        co_return next(selfTests, InjectorClientReceipt::selfTestPassed());
    }
    asio::awaitable<InjectorClientResult> recover(bool requestAccess) override {
        ++recoverCalls;
        lastAccess = requestAccess;
        co_return next(recoveries, InjectorClientReceipt::recoveryVerified());
    }
    void disconnect() override {
        ++disconnects;
        std::lock_guard lock(mutex);
        state = InjectorClientSnapshot{};
    }
    bool disconnectHelperIfSafelyIdle(const SessionID& instance, std::uint16_t revision) override {
        std::lock_guard lock(mutex);
        if (!injectorClientIsIdle(state) || state.helperInstanceID != instance ||
            state.helperProtocolRevision != revision) {
            return false;
        }
        state = InjectorClientSnapshot{};
        return true;
    }
    InjectorClientResult next(std::deque<InjectorClientResult>& script, InjectorClientReceipt otherwise) {
        std::lock_guard lock(mutex);
        if (script.empty()) return otherwise;
        InjectorClientResult r = script.front();
        script.pop_front();
        return r;
    }
    int commands() const { return connects + selfTestCalls + recoverCalls; }
};

// A scripted registration: ensure answers `ensured`; a replace runs the drain and answers
// `replaced` (drainFailed when the drain refuses).
struct FakeRegistration final : HelperRegistrationControlling {
    std::mutex mutex;
    EnsureResult ensured = HelperRegistrationStatus::enabled;
    ReplaceResult replaced = HelperRegistrationOutcome{HelperRegistrationStatus::enabled, true};
    std::atomic<int> ensures{0}, replaces{0}, cancels{0};
    std::atomic<bool> lastDrain{false};

    asio::awaitable<EnsureResult> ensureRegistration() override {
        ++ensures;
        std::lock_guard lock(mutex);
        co_return ensured;
    }
    asio::awaitable<ReplaceResult> replaceRegisteredHelper(Drain drain) override {
        ++replaces;
        const bool drained = co_await drain();
        lastDrain = drained;
        if (!drained) co_return std::unexpected(HelperRegistrationFailure::drainFailed);
        std::lock_guard lock(mutex);
        co_return replaced;
    }
    asio::awaitable<void> cancelRegistrationOperation() override {
        ++cancels;
        co_return;
    }
};

struct SatellitePermissionProviderTest : ::testing::Test {
    std::shared_ptr<FakeRegistration> registration = std::make_shared<FakeRegistration>();
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::atomic<std::uint64_t> nowMs{1'000'000};
    std::atomic<bool> canReplace{true};
    std::unique_ptr<LiveSatelliteInputPermissionProvider> provider =
        std::make_unique<LiveSatelliteInputPermissionProvider>(
            registration, client, [this] { return nowMs.load(); }, [this] { return canReplace.load(); });

    State check(bool requestAccess) {
        auto f = start(provider->checkSatellitePermissions(requestAccess));
        EXPECT_TRUE(finishes(f));
        return f.get();
    }
    State cached() {
        auto f = start(provider->cachedPreparationEvidence());
        EXPECT_TRUE(finishes(f));
        return f.get();
    }
    void invalidate() {
        auto f = start(provider->invalidateEvidence());
        ASSERT_TRUE(finishes(f));
    }
};

const State allGrantedAtZero{Status::granted(), Status::granted(), Status::granted(), 0};

TEST_F(SatellitePermissionProviderTest, RegistrationStatusesOtherThanEnabledSendNothingToTheHelper) {
    struct Case {
        FakeRegistration::EnsureResult ensured;
        Status expected;
    };
    const Case cases[] = {
        {HelperRegistrationStatus::requiresApproval, Status::deniedOrRestricted(Issue::requiresLoginItemApproval)},
        {HelperRegistrationStatus::notFound, Status::error(Issue::helperNotFound)},
        {HelperRegistrationStatus::notRegistered, Status::pending(Issue::requiresLoginItemApproval)},
        {std::unexpected(HelperRegistrationFailure::operationInProgress), Status::error(Issue::operationInProgress)},
        {std::unexpected(HelperRegistrationFailure::operationCancelled), Status::error(Issue::operationCancelled)},
        {std::unexpected(HelperRegistrationFailure::helperNotFound), Status::error(Issue::helperNotFound)},
        {std::unexpected(HelperRegistrationFailure::registerFailed), Status::error(Issue::helperUnavailable)},
    };
    for (const Case& c : cases) {
        registration->ensured = c.ensured;
        EXPECT_EQ(check(true), (State{c.expected, Status::pending(), Status::pending(), std::nullopt}));
    }
    EXPECT_EQ(client->commands(), 0);
}

TEST_F(SatellitePermissionProviderTest, APassedSelfTestIsReusedForFiveMinutesWithoutAccessRequest) {
    client->helpersOnConnect.push_back(idleSnapshot(1, 3));
    EXPECT_EQ(check(true), allGrantedAtZero);
    EXPECT_EQ(client->selfTestCalls, 1);
    EXPECT_TRUE(client->lastAccess);

    nowMs += 120000;
    EXPECT_EQ(check(false), (State{Status::granted(), Status::granted(), Status::granted(), 120000}));
    EXPECT_EQ(client->selfTestCalls, 1);

    nowMs += 179999;  // 299999 after the self-test: still reused
    EXPECT_EQ(check(false).selfTestAgeMilliseconds, 299999u);
    EXPECT_EQ(client->selfTestCalls, 1);
    nowMs += 1;
    EXPECT_EQ(check(false), allGrantedAtZero);
    EXPECT_EQ(client->selfTestCalls, 2);

    EXPECT_EQ(check(true), allGrantedAtZero);  // an access request always tests again
    EXPECT_EQ(client->selfTestCalls, 3);
}

TEST_F(SatellitePermissionProviderTest, AnIdleRevisionTwoHelperIsReplacedAndTheNewOneMustSpeakRevisionThree) {
    client->state = idleSnapshot(1, 2);
    client->helpersOnConnect.push_back(idleSnapshot(2, 3));
    EXPECT_EQ(check(false), allGrantedAtZero);
    EXPECT_EQ(registration->replaces, 1);
    EXPECT_TRUE(registration->lastDrain);
    EXPECT_EQ(client->selfTestCalls, 1);

    // The replacement still speaks revision 2: unusable, disconnected.
    client->state = idleSnapshot(3, 2);
    client->helpersOnConnect.push_back(idleSnapshot(4, 2));
    EXPECT_EQ(check(false), (State{Status::error(Issue::helperUnavailable), Status::pending(), Status::pending(),
                                   std::nullopt}));
    EXPECT_FALSE(client->snapshot().connected);
}

TEST_F(SatellitePermissionProviderTest, ARevisionTwoHelperWithABoundControllerIsLeftAlone) {
    auto bound = idleSnapshot(1, 2);
    bound.helperControllerSessionBound = true;
    client->state = bound;
    EXPECT_EQ(check(true), (State{Status::error(Issue::operationInProgress), Status::pending(), Status::pending(),
                                  std::nullopt}));
    EXPECT_EQ(registration->replaces, 0);
}

TEST_F(SatellitePermissionProviderTest, AnUnreachableHelperIsReplacedOnlyWhenBlankAndAllowed) {
    const auto unreachable = InjectorClientError::transport(InjectorIPCClientError::notConnected);
    const State unavailable{Status::error(Issue::helperUnavailable), Status::pending(), Status::pending(), std::nullopt};

    client->connectErrors = {unreachable};
    EXPECT_EQ(check(false), unavailable);  // no access request: no replacement
    canReplace = false;
    client->connectErrors = {unreachable};
    EXPECT_EQ(check(true), unavailable);
    EXPECT_EQ(registration->replaces, 0);

    canReplace = true;
    registration->replaced = HelperRegistrationOutcome{HelperRegistrationStatus::enabled, false};
    client->connectErrors = {unreachable};
    EXPECT_EQ(check(true), unavailable);  // the registration did not change
    EXPECT_EQ(registration->replaces, 1);

    registration->replaced = HelperRegistrationOutcome{HelperRegistrationStatus::enabled, true};
    client->connectErrors = {unreachable};
    client->helpersOnConnect = {idleSnapshot(2, 3)};
    EXPECT_EQ(check(true), allGrantedAtZero);
    EXPECT_EQ(registration->replaces, 2);
    EXPECT_EQ(client->selfTestCalls, 1);

    auto known = idleSnapshot(1, 3);
    known.connected = false;  // a client that still knows a helper is not blank
    client->state = known;
    client->connectErrors = {unreachable};
    EXPECT_EQ(check(true), unavailable);
    EXPECT_EQ(registration->replaces, 2);
}

TEST_F(SatellitePermissionProviderTest, ARefusedSelfTestRestartsTheIdleHelperAndRecovers) {
    client->state = idleSnapshot(1, 3);
    client->helpersOnConnect.push_back(idleSnapshot(2, 3));
    client->selfTests.push_back(std::unexpected(refused()));
    EXPECT_EQ(check(true), allGrantedAtZero);
    EXPECT_EQ(registration->replaces, 1);
    EXPECT_EQ(client->recoverCalls, 1);
    EXPECT_FALSE(client->lastAccess);  // recovery after the restart asks for nothing
}

TEST_F(SatellitePermissionProviderTest, ARestartAnsweredByTheSameInstanceFailsAsUnavailable) {
    client->state = idleSnapshot(1, 3);
    client->helpersOnConnect.push_back(idleSnapshot(1, 3));
    client->selfTests.push_back(std::unexpected(refused()));
    const Status unavailable = Status::error(Issue::helperUnavailable);
    EXPECT_EQ(check(true), (State{unavailable, unavailable, unavailable, std::nullopt}));
    EXPECT_EQ(client->recoverCalls, 0);
    EXPECT_FALSE(client->snapshot().connected);
}

TEST_F(SatellitePermissionProviderTest, ARefusalWithoutARestartGivesTheDenial) {
    const State denied{Status::granted(), Status::deniedOrRestricted(Issue::ambiguousDenial),
                       Status::error(Issue::selfTestFailed), std::nullopt};
    auto busy = idleSnapshot(1, 3);
    busy.pendingItemCount = 1;  // not idle: no restart attempted
    client->state = busy;
    client->selfTests.push_back(std::unexpected(refused()));
    EXPECT_EQ(check(true), denied);
    EXPECT_EQ(registration->replaces, 0);

    client->state = idleSnapshot(1, 3);
    client->selfTests.push_back(std::unexpected(refused()));
    EXPECT_EQ(check(false), denied);  // no access request: no restart
    EXPECT_EQ(registration->replaces, 0);
}

TEST_F(SatellitePermissionProviderTest, ClientFailuresMapToTheirStates) {
    struct Case {
        InjectorClientResult result;
        Status postEvent;
        Status selfTest;
    };
    const Case cases[] = {
        {std::unexpected(InjectorClientError::transport(InjectorIPCClientError::notConnected)),
         Status::error(Issue::helperUnavailable), Status::error(Issue::helperUnavailable)},
        {std::unexpected(InjectorClientError::helper(InjectorIPCFailureCode::permissionDeniedOrRestricted)),
         Status::deniedOrRestricted(Issue::ambiguousDenial), Status::error(Issue::selfTestFailed)},
        {std::unexpected(InjectorClientError::cleanupUncertain()), Status::error(Issue::cleanupUncertain),
         Status::error(Issue::cleanupUncertain)},
        {std::unexpected(InjectorClientError::closing()), Status::error(Issue::selfTestFailed),
         Status::error(Issue::selfTestFailed)},
        {InjectorClientReceipt::closed(CleanupResult{}), Status::error(Issue::selfTestFailed),
         Status::error(Issue::selfTestFailed)},
    };
    for (const Case& c : cases) {
        client->state = idleSnapshot(1, 3);
        client->selfTests.push_back(c.result);
        EXPECT_EQ(check(false), (State{Status::granted(), c.postEvent, c.selfTest, std::nullopt}));
    }
}

TEST_F(SatellitePermissionProviderTest, UncertainCleanupGoesThroughRecovery) {
    auto uncertain = idleSnapshot(1, 3);
    uncertain.cleanupUncertain = true;
    client->state = uncertain;
    EXPECT_EQ(check(false), allGrantedAtZero);
    EXPECT_EQ(client->recoverCalls, 1);
    EXPECT_EQ(client->selfTestCalls, 0);
}

TEST_F(SatellitePermissionProviderTest, InvalidationDuringACheckGivesPendingAndStoresNothing) {
    client->state = idleSnapshot(1, 3);
    client->selfTestGate.emplace();
    auto f = start(provider->checkSatellitePermissions(true));
    ASSERT_TRUE(waitUntil([&] { return client->selfTestCalls == 1; }));
    invalidate();
    client->selfTestGate->open(InjectorClientReceipt::selfTestPassed());
    ASSERT_TRUE(finishes(f));
    EXPECT_EQ(f.get(), State::pending());
    EXPECT_EQ(registration->cancels, 1);
    // Nothing was remembered: the cached read degrades the pending state.
    EXPECT_EQ(cached(), State::pending());
}

TEST_F(SatellitePermissionProviderTest, CachedEvidence) {
    client->state = idleSnapshot(1, 3);
    EXPECT_EQ(check(true), allGrantedAtZero);
    nowMs += 5000;
    EXPECT_EQ(cached(), (State{Status::granted(), Status::granted(), Status::granted(), 5000}));

    // Too old: the last state with its self-test no longer granted and the age recomputed.
    nowMs += 300000;
    EXPECT_EQ(cached(), (State{Status::granted(), Status::granted(), Status::error(Issue::selfTestFailed), 305000}));

    // A fence installed: the unusable state, and the remembered test is dropped.
    EXPECT_EQ(check(true), allGrantedAtZero);
    {
        std::lock_guard lock(client->mutex);
        client->state.installedFence = test::fence(1, 1, 1);
    }
    const State unusable{Status::error(Issue::helperUnavailable), Status::error(Issue::helperUnavailable),
                         Status::error(Issue::selfTestFailed), std::nullopt};
    EXPECT_EQ(cached(), unusable);
    {
        std::lock_guard lock(client->mutex);
        client->state.installedFence.reset();
    }
    EXPECT_EQ(cached(), unusable);

    {
        std::lock_guard lock(client->mutex);
        client->state.cleanupUncertain = true;
    }
    const Status uncertain = Status::error(Issue::cleanupUncertain);
    EXPECT_EQ(cached(), (State{uncertain, uncertain, Status::error(Issue::selfTestFailed), std::nullopt}));
}

TEST_F(SatellitePermissionProviderTest, DisconnectAfterAuthorityClosedDropsTheConnectionAndTheEvidence) {
    client->state = idleSnapshot(1, 3);
    EXPECT_EQ(check(true), allGrantedAtZero);
    auto f = start(provider->disconnectAfterAuthorityClosed());
    ASSERT_TRUE(finishes(f));
    EXPECT_EQ(client->disconnects, 1);
    EXPECT_EQ(registration->cancels, 1);
    client->helpersOnConnect.push_back(idleSnapshot(1, 3));
    EXPECT_EQ(check(false), allGrantedAtZero);  // tested afresh after reconnecting
    EXPECT_EQ(client->selfTestCalls, 2);
}

}  // namespace
}  // namespace veltrin
