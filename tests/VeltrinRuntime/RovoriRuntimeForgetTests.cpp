#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/IdlePoseCameraSource.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeShutdownRig.hpp"

namespace veltrin {
namespace {

using test_support::ClosingJournal;
using test_support::endsTrue;
using test_support::FakeRuntimeConfigurationManager;
using test_support::InMemoryJournal;
using test_support::Latch;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::StartedOperation;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeShutdownTag>;
using Operation = FakeRuntimeConfigurationManager::Operation;

constexpr std::string_view restartText = " Reinicia Veltrin antes de volver a medir.";

ActiveConfig pairedConfig() {
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.cameraID = "camera-1";
    return config;
}

// A dialer whose reports wait undelivered until the test drops them: a not-ready report waits
// out its bound.
class SilentDialer final : public ReportDialing {
public:
    // Ends every report still waiting, undelivered.
    void dropWaitingReports() {
        std::vector<std::function<void(bool)>> waiting;
        {
            std::lock_guard lock(mutex);
            waiting.swap(completions);
        }
        for (auto& completion : waiting) completion(false);
    }
    void setOnLinkStateChange(LinkStateChangeHandler) override {}
    void setOnSessionContext(SessionContextHandler) override {}
    void setOnControlMessage(ControlMessageHandler) override {}
    void setOnReliableInputControl(ReliableInputControlHandler) override {}
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler) override {}
    void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)>) override {}
    void connect(const ServiceEndpoint&) override {}
    void connect(const std::string&, std::uint16_t) override {}
    void send(const GazeReport&, std::optional<double>) override {}
    void enqueue(const GazeReport& report, double, std::optional<double>,
                 std::function<void(bool)> completion) override {
        std::lock_guard lock(mutex);
        enqueued.push_back(report);
        completions.push_back(std::move(completion));
    }
    void sendControl(const ControlMessage&, std::function<void(bool)> completion) override { completion(false); }
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)> completion) override {
        completion(false);
    }
    void disconnect(std::function<void()> completion) override { completion(); }

    std::mutex mutex;
    std::vector<GazeReport> enqueued;
    std::vector<std::function<void(bool)>> completions;
};

// The test's store, which forgets with the clean-up warnings the test gives.
class WarningStore final : public RuntimeConfigurationManaging {
public:
    explicit WarningStore(std::shared_ptr<FakeRuntimeConfigurationManager> inner) : inner_(std::move(inner)) {}
    Result<std::optional<ActiveConfig>> loadActiveConfiguration() const override {
        return inner_->loadActiveConfiguration();
    }
    Result<OnboardingDraft> beginOnboardingDraft() override { return inner_->beginOnboardingDraft(); }
    Result<OnboardingDraft> saveUpdatedDraft(const OnboardingDraft& updated, const OnboardingDraft& expected) override {
        return inner_->saveUpdatedDraft(updated, expected);
    }
    Result<OnboardingCancellationResult> cancelOnboarding() override { return inner_->cancelOnboarding(); }
    Result<ActiveConfig> installActiveCalibration(const std::optional<std::string>& cameraID,
                                                  const GazeCalibration& calibration,
                                                  const ActiveConfig& expected) override {
        return inner_->installActiveCalibration(cameraID, calibration, expected);
    }
    Result<RuntimeLinkConfiguration> makeStoredLinkConfiguration(const ActiveConfig& config, const PeerID& peer,
                                                                 const StoredAuthorityTicket& ticket) override {
        return inner_->makeStoredLinkConfiguration(config, peer, ticket);
    }
    Result<ForgetLocalPairingResult> forgetLocalPairing() override {
        auto result = inner_->forgetLocalPairing();
        if (result) result->cleanupWarnings = {"invitación no borrada"};
        return result;
    }

private:
    std::shared_ptr<FakeRuntimeConfigurationManager> inner_;
};

// A started host measuring its paired configuration, with a journal whose session is open.
struct ForgetRig {
    std::shared_ptr<ClosingJournal> journal = std::make_shared<ClosingJournal>();
    std::shared_ptr<std::atomic<int>> camerasMade = std::make_shared<std::atomic<int>>(0);
    RovoriRuntimeHarness harness;

    explicit ForgetRig(bool localNetworkProtection = false, RuntimeRole role = RuntimeRole::host)
        : harness(options(localNetworkProtection, role)) {
        Access::journal(r()) = journal;
        Access::measurementSessionOpen(r()) = true;
        Access::started(r()) = true;
    }
    ~ForgetRig() {
        if (journal->hold) test_support::openAndLetFinish(*journal->hold, scheduler());
    }
    RovoriRuntimeHarnessOptions options(bool localNetworkProtection, RuntimeRole role) {
        ActiveConfig config = pairedConfig();
        config.role = role;
        RovoriRuntimeHarnessOptions made;
        made.mode = RuntimeMode::measuring(config);
        made.activeConfig = config;
        made.localNetworkProtectionApplies = localNetworkProtection;
        made.adjust = [cameras = camerasMade](RuntimeDependencies& deps) {
            deps.makeJournal = [] { return std::make_shared<InMemoryJournal>(); };
            deps.makeCamera = [cameras]() -> std::shared_ptr<PoseCameraSource> {
                ++*cameras;
                return std::make_shared<IdlePoseCameraSource>();
            };
        };
        return made;
    }
    RovoriRuntimeCore& r() { return harness.state(); }
    ManualRuntimeScheduler& scheduler() { return *harness.scheduler; }
    FakeRuntimeConfigurationManager& store() { return *harness.configuration; }
    StartedOperation<bool> forget(double timeoutMs = 2000) {
        return StartedOperation<bool>(scheduler(), endsTrue(harness.runtime->forgetThisComputer(timeoutMs)));
    }
};

TEST(RovoriRuntimeForget, AForgetDuringAnotherChangeOrAStopDoesNothing) {
    for (int which = 0; which < 3; ++which) {
        ForgetRig rig;
        auto& r = rig.r();
        if (which == 0) Access::mutationInFlight(r) = true;
        if (which == 1) Access::forgetting(r) = true;
        if (which == 2) {
            auto stop = StartedOperation<bool>(rig.scheduler(), endsTrue(rig.harness.runtime->stop(2000)));
            ASSERT_TRUE(stop.ends());
        }
        const std::size_t published = rig.harness.published.size();
        const RuntimeMode mode = r.mode();

        auto forget = rig.forget();
        EXPECT_TRUE(forget.ended()) << which;
        EXPECT_EQ(rig.harness.published.size(), published) << which;
        EXPECT_EQ(r.mode(), mode) << which;
        EXPECT_EQ(rig.store().callCount(Operation::forgetLocalPairing), 0u) << which;
    }
}

TEST(RovoriRuntimeForget, ASuccessfulForgetReturnsToACleanOnboardingWithNothingRunning) {
    ForgetRig rig(true);
    auto& r = rig.r();
    Access::installWorkers(r, [](const std::string&) {});
    Access::scheduleTicks(r, rig.scheduler());
    Access::localNetworkStatus(r).accessRequested = true;
    Access::lastError(r) = RuntimeError::cameraUnavailable();
    rig.scheduler().advance(100);

    auto forget = rig.forget();
    ASSERT_TRUE(forget.ends());

    ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
    EXPECT_EQ(*r.mode().onboardingDraft(), *rig.store().draft());
    EXPECT_FALSE(rig.store().active().has_value());
    EXPECT_FALSE(Access::activeConfig(r).has_value());
    EXPECT_FALSE(Access::journal(r));
    EXPECT_FALSE(Access::hasAnyWorker(r));
    EXPECT_FALSE(Access::hasTicks(r));
    EXPECT_EQ(Access::localNetworkStatus(r), LocalNetworkStatus::initial(true));
    EXPECT_FALSE(Access::lastError(r).has_value());
    EXPECT_FALSE(Access::forgetting(r));
    EXPECT_FALSE(Access::mutationInFlight(r));
    EXPECT_EQ(rig.camerasMade->load(), 0);
    // The session was closed in the journal before anything was forgotten.
    const std::vector<JournalEntry> written = rig.journal->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].kind, JournalEntry::Kind::sessionEnd);
    EXPECT_EQ(written[0].tsMs, 1100);
    EXPECT_EQ(Access::journalReport(r).size(), written.size());
    EXPECT_EQ(Access::journalReport(r).gateReport(), GateCalculator::compute(written));
    EXPECT_EQ(rig.harness.published.back(), r.snapshot());
}

TEST(RovoriRuntimeForget, AJournalThatCannotBeClosedLatchesAndForgetsNothing) {
    ForgetRig rig;
    auto& r = rig.r();
    rig.journal->hold = std::make_shared<Latch>();

    auto forget = rig.forget(2000);
    ASSERT_TRUE(rig.journal->hold->waitUntilWaiting());
    rig.scheduler().advance(1999);
    EXPECT_FALSE(forget.endsWithoutMoreTime());
    rig.scheduler().advance(1);
    ASSERT_TRUE(forget.ends());

    EXPECT_TRUE(Access::journalClosureTimedOut(r));
    EXPECT_TRUE(Access::journalHalted(r));
    EXPECT_EQ(Access::lastError(r),
              RuntimeError::journalFailed("No se pudo confirmar el cierre de la sesión antes del timeout." +
                                          std::string(restartText)));
    EXPECT_EQ(rig.store().callCount(Operation::forgetLocalPairing), 0u);
    EXPECT_EQ(rig.store().active(), pairedConfig());
    ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
    EXPECT_EQ(r.mode().onboardingDraft()->role, RuntimeRole::host);
    EXPECT_FALSE(Access::forgetting(r));
    EXPECT_FALSE(Access::mutationInFlight(r));

    // A second forget stops at the same point without touching the store.
    auto again = rig.forget(2000);
    ASSERT_TRUE(again.ends());
    EXPECT_EQ(rig.store().callCount(Operation::forgetLocalPairing), 0u);
    EXPECT_EQ(rig.store().active(), pairedConfig());
    EXPECT_FALSE(Access::mutationInFlight(r));
}

TEST(RovoriRuntimeForget, AFailedSessionEndIsAClosureFailureWithTheRestartText) {
    ForgetRig rig;
    auto& r = rig.r();
    rig.journal->failAt = 0;

    auto forget = rig.forget();
    ASSERT_TRUE(forget.ends());

    ASSERT_TRUE(Access::lastError(r).has_value());
    const auto* failed = std::get_if<RuntimeError::JournalFailed>(&Access::lastError(r)->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.starts_with("No se pudo cerrar la sesión: ")) << failed->message;
    EXPECT_TRUE(failed->message.ends_with(restartText)) << failed->message;
    EXPECT_TRUE(Access::journalClosureTimedOut(r));
    EXPECT_EQ(rig.store().callCount(Operation::forgetLocalPairing), 0u);
}

TEST(RovoriRuntimeForget, AStoreFailureReturnsToMeasuringAndRestartsWhatAStartedRuntimeRan) {
    for (const bool started : {false, true}) {
        ForgetRig rig;
        auto& r = rig.r();
        Access::started(r) = started;
        rig.store().failNext(Operation::forgetLocalPairing, ConfigurationError(fileSystemError(EIO)));

        auto forget = rig.forget();
        ASSERT_TRUE(forget.ends()) << started;

        EXPECT_EQ(r.mode(), RuntimeMode::measuring(pairedConfig())) << started;
        EXPECT_EQ(rig.store().active(), pairedConfig()) << started;
        EXPECT_FALSE(Access::forgetting(r)) << started;
        EXPECT_FALSE(Access::mutationInFlight(r)) << started;
        if (!started) {
            // Nothing else ran after it: the forget's own error shows.
            EXPECT_EQ(Access::lastError(r),
                      RuntimeError::configurationFailed("no se pudo olvidar este equipo: " +
                                                        describe(ConfigurationError(fileSystemError(EIO)))));
            EXPECT_EQ(rig.camerasMade->load(), 0);
            EXPECT_FALSE(Access::hasBrowserWorker(r));
        } else {
            EXPECT_EQ(rig.camerasMade->load(), 1);
            EXPECT_TRUE(Access::hasBrowserWorker(r));  // the network's observers started again
            EXPECT_GE(rig.store().callCount(Operation::makeLinkConfiguration), 1u);
        }
    }
}

TEST(RovoriRuntimeForget, CleanUpWarningsShowAsAnIncompleteLocalCleanup) {
    ForgetRig rig;
    auto& r = rig.r();
    Access::configurationManager(r) = std::make_shared<WarningStore>(rig.harness.configuration);
    auto forget = rig.forget();
    ASSERT_TRUE(forget.ends());
    EXPECT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
    EXPECT_EQ(Access::lastError(r), RuntimeError::localCleanupIncomplete());
}

TEST(RovoriRuntimeForget, ASatelliteReportsItselfNotReadyWithinTheSmallerBound) {
    struct Case {
        double timeoutMs;
        double boundMs;
    };
    for (const Case c : {Case{2000, 250}, Case{100, 100}}) {
        ForgetRig rig(false, RuntimeRole::satellite);
        auto& r = rig.r();
        Access::measurementSessionOpen(r) = false;
        auto dialer = std::make_shared<SilentDialer>();
        Access::dialer(r) = dialer;

        auto forget = rig.forget(c.timeoutMs);
        // The report goes out from the shared pool.
        ASSERT_TRUE(awaitable_test::waitUntil([&] {
            std::lock_guard lock(dialer->mutex);
            return !dialer->enqueued.empty();
        }));
        {
            std::lock_guard lock(dialer->mutex);
            EXPECT_FALSE(dialer->enqueued[0].ready);
        }
        rig.scheduler().advance(c.boundMs - 1);
        EXPECT_FALSE(forget.endsWithoutMoreTime()) << c.timeoutMs;
        EXPECT_EQ(r.mode().kind(), RuntimeMode::Case::measuring) << c.timeoutMs;
        rig.scheduler().advance(1);
        ASSERT_TRUE(forget.ends()) << c.timeoutMs;
        EXPECT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding) << c.timeoutMs;
        dialer->dropWaitingReports();  // the abandoned report ends now
        test_support::letLateWorkFinish(rig.scheduler());
    }
}

TEST(RovoriRuntimeForget, AStopDuringTheNotReadyReportKeepsTheRuntimeStopping) {
    ForgetRig rig(false, RuntimeRole::satellite);
    auto& r = rig.r();
    Access::measurementSessionOpen(r) = false;
    auto dialer = std::make_shared<SilentDialer>();
    Access::dialer(r) = dialer;

    auto forget = rig.forget(2000);
    auto stop = StartedOperation<bool>(rig.scheduler(), endsTrue(rig.harness.runtime->stop(2000)));
    rig.scheduler().advance(250);
    ASSERT_TRUE(forget.ends());
    ASSERT_TRUE(stop.ends());
    EXPECT_EQ(r.mode(), RuntimeMode::stopping());
    EXPECT_FALSE(Access::forgetting(r));
    EXPECT_FALSE(Access::mutationInFlight(r));
    EXPECT_EQ(rig.store().callCount(Operation::forgetLocalPairing), 0u);
    dialer->dropWaitingReports();  // the abandoned report ends now
    test_support::letLateWorkFinish(rig.scheduler());
}

TEST(RovoriRuntimeForget, AStoreFailureWithoutAConfigurationStaysInOnboarding) {
    const OnboardingDraft draft = OnboardingDraft::fresh();
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::onboarding(draft);
    RovoriRuntimeHarness harness(options);
    harness.configuration->failNext(Operation::forgetLocalPairing, ConfigurationError(fileSystemError(EIO)));
    auto& r = harness.state();

    auto forget = StartedOperation<bool>(*harness.scheduler, endsTrue(harness.runtime->forgetThisComputer(2000)));
    ASSERT_TRUE(forget.ends());

    EXPECT_EQ(r.mode(), RuntimeMode::onboarding(draft));
    ASSERT_TRUE(Access::lastError(r).has_value());
    EXPECT_EQ(Access::lastError(r)->kind(), RuntimeError::Case::configurationFailed);
    EXPECT_FALSE(Access::mutationInFlight(r));
}

}  // namespace
}  // namespace veltrin
