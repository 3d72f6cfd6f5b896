#pragma once

// What the tests of the configuration transactions and of beginning and cancelling onboarding
// read and set inside the runtime, and a rig around the harness: a paired host or satellite
// measuring its configuration, whose permission invalidation, not-ready report, network
// drain, camera stop and camera start can each be held at the test's will, and one log of
// what the runtime asked of them (store calls included, an import with the local role it
// named) in the order it asked. Also used by the tests of the draft edits and invitations.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VeltrinRuntime/Support/IdlePoseCameraSource.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeShutdownRig.hpp"

namespace veltrin {

struct RovoriRuntimeOnboardingTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeOnboardingTag> {
    using R = RovoriRuntimeCore;

    static RuntimeMode& mode(R& r) { return r.mode_; }
    static RuntimeRole& role(R& r) { return r.role; }
    static std::optional<ActiveConfig>& activeConfig(R& r) { return r.activeConfig; }
    static bool& started(R& r) { return r.started; }
    static std::optional<RuntimeError>& lastError(R& r) { return r.lastError; }
    static bool& mutationInFlight(R& r) { return r.configurationMutationInFlight; }
    static std::uint64_t& transitionGeneration(R& r) { return r.configurationTransitionGeneration; }
    static bool& forgetting(R& r) { return r.forgetting; }
    static bool& journalClosureTimedOut(R& r) { return r.journalClosureTimedOut; }
    static AutomaticInputControlState& automatic(R& r) { return r.automaticInputControlState; }
    static std::uint64_t& journalLoadGeneration(R& r) { return r.journalLoadGeneration; }
    static bool& measurementActivationPending(R& r) { return r.measurementActivationPending; }
    static bool& measurementSessionOpen(R& r) { return r.measurementSessionOpen; }
    static std::shared_ptr<JournalWriting>& journal(R& r) { return r.journal; }
    static LocalNetworkStatus& localNetworkStatus(R& r) { return r.localNetworkStatus; }
    static std::optional<std::string> cameraID(R& r) { return r.cameraIDBox->get(); }
    static void setCameraID(R& r, std::optional<std::string> id) { r.cameraIDBox->set(std::move(id)); }
    static void dropCameraWorker(R& r) { r.cameraWorker.reset(); }
    static bool hasClassifier(R& r) { return r.classifier.has_value(); }
    static bool hasValidationClassifier(R& r) { return r.validationClassifier.has_value(); }
    static bool& activeTopologyInvalidated(R& r) { return r.activeCalibrationDisplayTopologyInvalidated; }
    static bool& draftTopologyInvalidated(R& r) { return r.draftCalibrationDisplayTopologyInvalidated; }
    static std::uint64_t& calibrationGeneration(R& r) { return r.calibrationGeneration; }
    static std::uint64_t& remoteHealthExpiryGeneration(R& r) { return r.remoteHealthExpiryGeneration; }
    static RoleInputPermissionState& permissionState(R& r) { return r.inputPermissionState; }
    static std::shared_ptr<ReportDialing>& dialer(R& r) { return r.dialer; }
    static bool hasListenerWorker(R& r) { return r.listenerWorker != nullptr; }
    static bool hasDialerWorker(R& r) { return r.dialerWorker != nullptr; }
    static bool hasBrowserWorker(R& r) { return r.browserWorker != nullptr; }
    static bool hasCameraWorker(R& r) { return r.cameraWorker != nullptr; }
    static std::optional<ServiceEndpoint>& selectedEndpoint(R& r) { return r.selectedPeerEndpoint; }
    static std::optional<PeerID>& selectedEndpointPeerID(R& r) { return r.selectedPeerEndpointPeerID; }
    static std::optional<std::string>& selectedEndpointName(R& r) { return r.selectedPeerEndpointDisplayName; }
    static std::uint64_t& permissionCheckGeneration(R& r) { return r.inputPermissionCheckGeneration; }
    static std::optional<ContinuousInstant>& permissionObservedAt(R& r) { return r.inputPermissionStateObservedAt; }
    static asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> persistOnboardingDraft(
        R& r, OnboardingDraft updated, OnboardingDraft expected, OnboardingEndpointUpdate update) {
        return r.persistOnboardingDraft(std::move(updated), std::move(expected), std::move(update));
    }

    static OnboardingDraft currentDraft(R& r) { return r.currentDraft(); }
    static std::expected<void, RuntimeConfigurationError> requireCurrentOnboardingDraft(R& r,
                                                                                      const OnboardingDraft& draft) {
        return r.requireCurrentOnboardingDraft(draft);
    }
    static std::string failureText(std::string_view prefix, const ConfigurationError& error) {
        return R::configurationFailureText(prefix, error);
    }
};

}  // namespace veltrin

namespace veltrin::test_support {

// One log shared by the rig's fakes and its store; any thread.
class TransactionLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The harness's store, every requirement the transactions use logged as it begins.
class OnboardingLoggingStore final : public RuntimeConfigurationManaging {
public:
    OnboardingLoggingStore(std::shared_ptr<FakeRuntimeConfigurationManager> inner, std::shared_ptr<TransactionLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    Result<std::optional<ActiveConfig>> loadActiveConfiguration() const override {
        return inner_->loadActiveConfiguration();
    }
    Result<OnboardingDraft> beginOnboardingDraft() override {
        log_->add("store.beginOnboardingDraft");
        return inner_->beginOnboardingDraft();
    }
    Result<OnboardingDraft> saveUpdatedDraft(const OnboardingDraft& updated, const OnboardingDraft& expected) override {
        log_->add("store.saveUpdatedDraft");
        return inner_->saveUpdatedDraft(updated, expected);
    }
    Result<OnboardingDraft> importPairingInvitationData(std::string_view data, RuntimeRole localRole) override {
        log_->add(std::string("store.importPairingInvitationData(") + std::string(description(localRole)) + ")");
        return inner_->importPairingInvitationData(data, localRole);
    }
    Result<OnboardingDraft> importManualPairingInvitation(std::string_view text, RuntimeRole localRole) override {
        log_->add(std::string("store.importManualPairingInvitation(") + std::string(description(localRole)) + ")");
        return inner_->importManualPairingInvitation(text, localRole);
    }
    Result<OnboardingDraft> ensureHostPairingInvitation(const OnboardingDraft& expected) override {
        log_->add("store.ensureHostPairingInvitation");
        return inner_->ensureHostPairingInvitation(expected);
    }
    Result<OnboardingCancellationResult> cancelOnboarding() override {
        log_->add("store.cancelOnboarding");
        return inner_->cancelOnboarding();
    }
    Result<ActiveConfig> installActiveCalibration(const std::optional<std::string>& cameraID,
                                                  const GazeCalibration& calibration,
                                                  const ActiveConfig& expected) override {
        return inner_->installActiveCalibration(cameraID, calibration, expected);
    }
    Result<RuntimeLinkConfiguration> makeStoredLinkConfiguration(const ActiveConfig& config, const PeerID& peer,
                                                                 const StoredAuthorityTicket& ticket) override {
        return inner_->makeStoredLinkConfiguration(config, peer, ticket);
    }
    Result<std::optional<RuntimeLinkConfiguration>> makeLinkConfiguration(
        const RuntimeMode& mode, const std::optional<ActiveConfig>& activeRollback, const PeerID& localPeerID,
        const StoredAuthorityTicket& ticket) override {
        log_->add("store.makeLinkConfiguration");
        return inner_->makeLinkConfiguration(mode, activeRollback, localPeerID, ticket);
    }
    Result<ForgetLocalPairingResult> forgetLocalPairing() override { return inner_->forgetLocalPairing(); }

private:
    std::shared_ptr<FakeRuntimeConfigurationManager> inner_;
    std::shared_ptr<TransactionLog> log_;
};

// A permission service whose invalidation waits, while `holdInvalidation` is set, until the
// test releases it; `duringInvalidate` runs first, on the main executor. A check is logged and
// answers `checked`, or pending without it.
class OnboardingHeldPermissions final : public InputPermissionServicing {
public:
    explicit OnboardingHeldPermissions(std::shared_ptr<TransactionLog> log) : log_(std::move(log)) {}

    asio::awaitable<RoleInputPermissionState> check(RuntimeRole role, bool) override {
        log_->add("permissions.check");
        co_return checked.value_or(RoleInputPermissionState::pending(role));
    }
    asio::awaitable<void> invalidate() override {
        log_->add("permissions.invalidate");
        ++invalidations;
        if (duringInvalidate) duringInvalidate();
        if (!holdInvalidation) co_return;
        auto gate = std::make_shared<OneShotValue<bool>>();
        gates_.push_back(gate);
        static_cast<void>(co_await gate->value(asio::use_awaitable));
    }
    asio::awaitable<PreparingControlOutcome> prepareControl(InputControlPreparationRequest) override {
        co_return PreparingControlOutcome::featureDisabled();
    }
    void release() {
        holdInvalidation = false;
        std::vector<std::shared_ptr<OneShotValue<bool>>> gates;
        gates.swap(gates_);
        for (auto& gate : gates) gate->resolve(true);
    }
    std::size_t heldCount() const { return gates_.size(); }

    bool holdInvalidation = false;
    int invalidations = 0;
    std::optional<RoleInputPermissionState> checked;
    std::function<void()> duringInvalidate;

private:
    std::shared_ptr<TransactionLog> log_;
    std::vector<std::shared_ptr<OneShotValue<bool>>> gates_;
};

// A satellite's dialer: plain reports are logged; a not-ready report waits for its delivery
// while `holdReports` is set, until the test delivers it.
class OnboardingHeldDialer final : public ReportDialing {
public:
    explicit OnboardingHeldDialer(std::shared_ptr<TransactionLog> log) : log_(std::move(log)) {}

    void deliverWaitingReports() {
        std::vector<std::function<void(bool)>> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(completions_);
        }
        for (auto& completion : waiting) completion(true);
    }
    std::size_t waitingReports() const {
        std::lock_guard lock(mutex_);
        return completions_.size();
    }
    std::vector<GazeReport> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    void setOnLinkStateChange(LinkStateChangeHandler) override {}
    void setOnSessionContext(SessionContextHandler) override {}
    void setOnControlMessage(ControlMessageHandler) override {}
    void setOnReliableInputControl(ReliableInputControlHandler) override {}
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler) override {}
    void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)>) override {}
    void connect(const ServiceEndpoint&) override {}
    void connect(const std::string&, std::uint16_t) override {}
    void send(const GazeReport& report, std::optional<double>) override {
        log_->add(report.ready ? "dialer.report" : "dialer.report(notReady)");
        std::lock_guard lock(mutex_);
        sent_.push_back(report);
    }
    void enqueue(const GazeReport& report, double, std::optional<double>,
                 std::function<void(bool)> completion) override {
        log_->add("dialer.notReady");
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(report);
            if (holdReports) {
                completions_.push_back(std::move(completion));
                return;
            }
        }
        completion(true);
    }
    void sendControl(const ControlMessage&, std::function<void(bool)> completion) override { completion(false); }
    void sendReliableInput(const ReliableInputControl&, std::function<void(bool)> completion) override {
        completion(false);
    }
    void disconnect(std::function<void()> completion) override { completion(); }

    std::atomic<bool> holdReports{false};

private:
    std::shared_ptr<TransactionLog> log_;
    mutable std::mutex mutex_;
    std::vector<std::function<void(bool)>> completions_;
    std::vector<GazeReport> sent_;
};

inline ActiveConfig onboardingPairedConfig(RuntimeRole role = RuntimeRole::host) {
    ActiveConfig config;
    config.role = role;
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.cameraID = "camera-1";
    return config;
}

// A paired computer measuring its configuration (or, with no configuration, onboarding a
// fresh draft), with workers, journal, permission service and dialer the test can hold.
struct OnboardingRig {
    using Access = RovoriRuntimeTestAccess<RovoriRuntimeOnboardingTag>;
    using Operation = FakeRuntimeConfigurationManager::Operation;

    std::shared_ptr<TransactionLog> log = std::make_shared<TransactionLog>();
    std::shared_ptr<OnboardingHeldPermissions> permissions = std::make_shared<OnboardingHeldPermissions>(log);
    std::shared_ptr<std::atomic<int>> camerasMade = std::make_shared<std::atomic<int>>(0);
    // While it holds a latch, making a camera waits on it.
    std::shared_ptr<std::shared_ptr<Latch>> cameraStartHoldSlot = std::make_shared<std::shared_ptr<Latch>>();
    std::shared_ptr<Latch> teardownHold = std::make_shared<Latch>();
    std::shared_ptr<std::atomic<bool>> holdTeardowns = std::make_shared<std::atomic<bool>>(false);
    RovoriRuntimeHarness harness;
    std::shared_ptr<OnboardingHeldDialer> dialer = std::make_shared<OnboardingHeldDialer>(log);

    explicit OnboardingRig(std::optional<ActiveConfig> config = onboardingPairedConfig())
        : harness(options(config)) {
        Access::journal(r()) = std::make_shared<InMemoryJournal>();
        RovoriRuntimeTestAccess<RovoriRuntimeShutdownTag>::configurationManager(r()) =
            std::make_shared<OnboardingLoggingStore>(harness.configuration, log);
        if (config && config->role == RuntimeRole::satellite) Access::dialer(r()) = dialer;
    }
    ~OnboardingRig() {
        teardownHold->open();
        if (*cameraStartHoldSlot) (*cameraStartHoldSlot)->open();
        permissions->release();
        dialer->deliverWaitingReports();
        harness.configuration->release(Operation::beginOnboardingDraft);
        harness.configuration->release(Operation::cancelOnboarding);
        harness.configuration->release(Operation::saveUpdatedDraft);
        harness.configuration->release(Operation::ensureHostPairingInvitation);
        harness.configuration->release(Operation::importPairingInvitationData);
        harness.configuration->release(Operation::importManualPairingInvitation);
        letLateWorkFinish(scheduler());
    }

    RovoriRuntimeHarnessOptions options(const std::optional<ActiveConfig>& config) {
        RovoriRuntimeHarnessOptions made;
        made.mode = config ? RuntimeMode::measuring(*config) : RuntimeMode::onboarding(OnboardingDraft::fresh());
        made.activeConfig = config;
        made.adjust = [permissions = permissions, cameras = camerasMade, hold = cameraStartHoldSlot,
                       logged = log](RuntimeDependencies& deps) {
            deps.inputPermissions = permissions;
            deps.makeJournal = [] { return std::make_shared<InMemoryJournal>(); };
            deps.makeCamera = [cameras, hold, logged]() -> std::shared_ptr<PoseCameraSource> {
                logged->add("camera.start");
                if (*hold) (*hold)->wait();
                ++*cameras;
                return std::make_shared<IdlePoseCameraSource>();
            };
        };
        return made;
    }

    // Installs the five resource workers; their teardowns are logged and wait on
    // `teardownHold` while `holdTeardowns` is set.
    void installWorkers() {
        RovoriRuntimeTestAccess<RovoriRuntimeShutdownTag>::installWorkers(
            r(), [logged = log, hold = teardownHold, holding = holdTeardowns](const std::string& label) {
                logged->add("stop." + label);
                if (holding->load()) hold->wait();
            });
    }
    void holdCameraStarts() { *cameraStartHoldSlot = std::make_shared<Latch>(); }

    RovoriRuntimeCore& r() { return harness.state(); }
    ManualRuntimeScheduler& scheduler() { return *harness.scheduler; }
    FakeRuntimeConfigurationManager& store() { return *harness.configuration; }
    StartedOperation<bool> begin() {
        return StartedOperation<bool>(scheduler(), completing(harness.runtime->beginOnboarding()));
    }
    StartedOperation<bool> cancel() {
        return StartedOperation<bool>(scheduler(), completing(harness.runtime->cancelOnboarding()));
    }
    StartedOperation<bool> stop() {
        return StartedOperation<bool>(scheduler(), completing(harness.runtime->stop(2000)));
    }
    // Any operation of the runtime, started on the main executor.
    template <typename T>
    StartedOperation<T> run(asio::awaitable<T> operation) {
        return StartedOperation<T>(scheduler(), std::move(operation));
    }
    // Puts the runtime in onboarding with the draft the store begins (as beginning would).
    OnboardingDraft enterOnboarding() {
        auto begun = begin();
        if (!begun.ends() || !r().mode().onboardingDraft()) return OnboardingDraft::fresh();
        return *r().mode().onboardingDraft();
    }
};

}  // namespace veltrin::test_support
