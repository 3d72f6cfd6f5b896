#pragma once

// A runtime measuring in control mode for one role, with the input-control state its tests
// read and set, an in-memory link end in place of the listener or dialer, a journal in memory,
// and permission services whose answers the test gives (or holds back until it releases them).

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>

#include "LeaseModel/TestValues.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"
#include "VeltrinRuntime/Permissions/PreparationReadinessPublisher.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "VeltrinRuntime/Support/InMemoryLinkPair.hpp"
#include "VeltrinRuntime/Support/ScriptedInjectorClientTransport.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeInputTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeInputTag> {
    using R = RovoriRuntimeCore;

    // State.
    static std::uint64_t& acceptedLinkGeneration(R& r) { return r.acceptedLinkGeneration; }
    static std::uint64_t& inputGeneration(R& r) { return r.inputGeneration; }
    static std::optional<std::uint64_t>& inputSessionLinkGeneration(R& r) { return r.inputSessionLinkGeneration; }
    static std::optional<LinkSessionContext>& inputSessionContext(R& r) { return r.inputSessionContext; }
    static std::optional<SessionID> pendingSessionID(R& r) {
        if (!r.pendingInputSession) return std::nullopt;
        return r.pendingInputSession->context.sessionID();
    }
    static std::optional<std::uint64_t> pendingLinkGeneration(R& r) {
        if (!r.pendingInputSession) return std::nullopt;
        return r.pendingInputSession->linkGeneration;
    }
    static std::unordered_set<SessionID>& retired(R& r) { return r.retiredInputSessionIDs; }
    static bool& inputClosing(R& r) { return r.inputClosing; }
    static bool& inputSuspended(R& r) { return r.inputSuspended; }
    static bool hasInputTick(R& r) { return r.inputTickToken != nullptr; }
    static InputRuntimeState& inputRuntimeState(R& r) { return r.inputRuntimeState; }
    static InputAuthorityJournalTracker& journalTracker(R& r) { return r.inputAuthorityJournal; }
    static std::shared_ptr<ReportListening>& listener(R& r) { return r.listener; }
    static std::shared_ptr<ReportDialing>& dialer(R& r) { return r.dialer; }
    static std::shared_ptr<JournalWriting>& journal(R& r) { return r.journal; }
    static const MeasurementJournalReport& journalReport(R& r) { return r.journalReport; }
    static bool& journalHalted(R& r) { return r.journalHalted; }
    static bool& deferringForStop(R& r) { return r.inputAuthorityJournalDeferringForStop; }
    static bool& journalAccepting(R& r) { return r.inputAuthorityJournalAccepting; }
    static bool& journalWriteInProgress(R& r) { return r.inputAuthorityJournalWriteInProgress; }
    static std::vector<JournalEntry>& deferredEntries(R& r) { return r.deferredInputAuthorityJournalEntries; }
    static AutomaticInputControlState& automatic(R& r) { return r.automaticInputControlState; }
    static RoleInputPermissionState& permissions(R& r) { return r.inputPermissionState; }
    static std::optional<ContinuousInstant>& permissionsObservedAt(R& r) { return r.inputPermissionStateObservedAt; }
    static void setMotionLane(R& r, MotionLaneStatus status, ContinuousInstant at) {
        r.lastMotionLaneStatus = R::ReceivedMotionLaneStatus{std::move(status), at};
    }
    static std::optional<SessionID>& lastHelperInstanceID(R& r) { return r.lastSatelliteHelperInstanceID; }
    static bool& selfLocked(R& r) { return r.selfLocked; }
    static std::uint64_t& hostOperationSequence(R& r) { return r.activeHostPermissionEvidenceOperationSequence; }
    static bool hostOperationInFlight(R& r) { return r.activeHostPermissionEvidenceOperation.has_value(); }
    static std::uint64_t& satelliteOperationSequence(R& r) { return r.activeSatelliteEvidenceOperationSequence; }
    static std::optional<std::uint64_t>& satelliteOperation(R& r) { return r.activeSatelliteEvidenceOperation; }
    static std::optional<SessionID>& preparationSessionID(R& r) { return r.preparationReadinessSessionID; }
    static void setCutover(R& r, const SessionID& id, std::optional<ReadinessSequence> sequence) {
        r.preparationCutoverSequence = R::PreparationCutover{id, sequence};
    }
    static bool hasCutover(R& r) { return r.preparationCutoverSequence.has_value(); }
    static void setHostEvidence(R& r, const SessionID& id) {
        r.hostInputCapabilityEvidence = R::HostInputCapabilityEvidence{id, false, false, false, false, false, {}};
    }
    static std::optional<std::pair<bool, bool>> hostPermissionEvidence(R& r) {
        if (!r.hostInputCapabilityEvidence) return std::nullopt;
        return std::pair{r.hostInputCapabilityEvidence->postPermission, r.hostInputCapabilityEvidence->captureVerified};
    }
    static bool& panicLatched(R& r) { return r.inputPanicLatched; }
    static bool& downgradeInFlight(R& r) { return r.inputDowngradeInFlight; }
    static InputControlPlane& plane(R& r) { return r.inputControlPlane; }
    static std::shared_ptr<RuntimeInputHotPath>& hotPath(R& r) { return r.inputHotPath; }
    static std::vector<std::function<void()>>& settlementWaiters(R& r) { return r.inputSettlementWaiters; }

    // Operations.
    static void intake(R& r, const LinkSessionContext& c, std::uint64_t g) { r.handleInputSessionContext(c, g); }
    static void start(R& r, const LinkSessionContext& c, std::uint64_t g) { r.startInputSession(c, g); }
    static void stage(R& r, const LinkSessionContext& c, std::uint64_t g) { r.stagePendingInputSession(c, g); }
    static void activatePending(R& r) { r.activatePendingInputSessionIfEligible(); }
    static void apply(R& r, const InputControlPlane::Outputs& o, std::uint64_t g, std::uint64_t n) {
        r.applyInputControlOutputs(o, g, n);
    }
    static void close(R& r, SafetyReason reason) { r.closeInputControlPlane(reason, "a test"); }
    static void reset(R& r, bool publish, bool preserve) { r.resetInputControlToHost(publish, preserve); }
    static void tick(R& r, std::uint64_t g, std::uint64_t n) { r.inputTick(g, n); }
    static void control(R& r, const ControlMessage& m, ContinuousInstant at, std::uint64_t g) {
        r.handleInputControl(m, at, g);
    }
    static std::optional<SatelliteReadinessObservation> observation(R& r, const LinkSessionContext& c,
                                                                    ContinuousInstant at) {
        return r.makeSatelliteReadinessObservation(c, at);
    }
    static void consultHost(R& r, std::uint64_t g, std::uint64_t n) { r.consultActiveHostPermissionEvidence(g, n); }
    static void consultSatellite(R& r, std::uint64_t g, std::uint64_t n) {
        r.consultActiveSatellitePermissionEvidence(g, n);
    }
    static std::optional<ReadinessSequence> endPreparation(R& r, std::optional<SessionID> expected) {
        return r.endPreparationReadiness(expected);
    }
    static asio::awaitable<void> drainNetwork(R& r, double timeoutMs) { return r.drainNetwork(timeoutMs); }
    static void beginPreparation(R& r, const LinkSessionContext& c, std::uint64_t g) {
        r.beginPreparationReadinessIfNeeded(c, g);
    }
};

}  // namespace veltrin

namespace veltrin::test_support {

// A permission service whose host checks the test answers; each check waits for `answer`
// unless `immediate` holds a result.
class HeldInputPermissions final : public InputPermissionServicing {
public:
    asio::awaitable<RoleInputPermissionState> check(RuntimeRole role, bool) override {
        ++checks;
        if (immediate) co_return *immediate;
        auto waiting = std::make_shared<OneShotValue<RoleInputPermissionState>>();
        held.push_back(waiting);
        (void)role;
        co_return co_await waiting->value(asio::use_awaitable);
    }
    asio::awaitable<void> invalidate() override { co_return; }
    asio::awaitable<PreparingControlOutcome> prepareControl(InputControlPreparationRequest) override {
        co_return PreparingControlOutcome::featureDisabled();
    }
    // Answers the oldest check still waiting.
    void answer(RoleInputPermissionState state) {
        ASSERT_FALSE(held.empty()) << "no check waiting";
        auto first = held.front();
        held.erase(held.begin());
        first->resolve(std::move(state));
    }

    int checks = 0;
    std::optional<RoleInputPermissionState> immediate;
    std::vector<std::shared_ptr<OneShotValue<RoleInputPermissionState>>> held;
};

// The satellite's helper evidence as the test sets it; a refresh also replaces the cached
// evidence, as the helper's cache does. Cached reads wait for `releaseCached` while
// `holdCached` is set.
class ScriptedSatelliteEvidence final : public SatellitePreparationEvidenceProviding {
public:
    asio::awaitable<SatelliteInputPermissionState> cachedPreparationEvidence() override {
        ++cachedReads;
        if (!holdCached) co_return cached;
        auto waiting = std::make_shared<OneShotValue<SatelliteInputPermissionState>>();
        heldCached.push_back(waiting);
        co_return co_await waiting->value(asio::use_awaitable);
    }
    asio::awaitable<SatelliteInputPermissionState> refreshPreparationEvidence() override {
        ++refreshes;
        cached = refreshed;
        co_return refreshed;
    }
    void releaseCached(SatelliteInputPermissionState state) {
        ASSERT_FALSE(heldCached.empty()) << "no cached read waiting";
        auto first = heldCached.front();
        heldCached.erase(heldCached.begin());
        first->resolve(std::move(state));
    }

    SatelliteInputPermissionState cached = SatelliteInputPermissionState::pending();
    SatelliteInputPermissionState refreshed = SatelliteInputPermissionState::pending();
    bool holdCached = false;
    std::vector<std::shared_ptr<OneShotValue<SatelliteInputPermissionState>>> heldCached;
    int cachedReads = 0;
    int refreshes = 0;
};

// A journal in memory that can be made to fail.
class MemoryJournal final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry& entry) override {
        if (failing || (failAfter && written.size() >= *failAfter)) {
            return std::unexpected(JournalError(JournalFileError{"write", 28}));
        }
        written.push_back(entry);
        return {};
    }
    std::vector<JournalEntry> written;
    bool failing = false;
    // Appends fail once this many entries are written (a disk that fills up mid-batch).
    std::optional<std::size_t> failAfter;
};

inline SatelliteInputPermissionState grantedSatelliteEvidence(std::optional<std::uint64_t> selfTestAge = 0) {
    return {InputCapabilityStatus::granted(), InputCapabilityStatus::granted(), InputCapabilityStatus::granted(),
            selfTestAge};
}

// The runtime's configuration: this computer's role, control mode, the peer (`peerB`) expected.
inline ActiveConfig inputRigConfig(RuntimeRole role) {
    ActiveConfig config;
    config.role = role;
    config.port = 50123;
    config.peerHost = "peer.local";
    config.cameraID = "camera-1";
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.inputMode = InputMode::control;
    return config;
}

// The dependencies' continuous clock as an injector client reads it.
class FunctionContinuousTimeSource final : public ContinuousTimeSource {
public:
    explicit FunctionContinuousTimeSource(std::function<ContinuousInstant()> clock) : clock_(std::move(clock)) {}
    ContinuousInstant now() const override { return clock_(); }

private:
    std::function<ContinuousInstant()> clock_;
};

struct RovoriRuntimeInputRigOptions {
    RuntimeRole role = RuntimeRole::host;
    // A real injector client over a scripted transport that answers every request at once as a
    // well-behaved helper would (the test may replace its responder).
    bool injectorClient = false;
    std::function<void(RuntimeDependencies&)> adjust = {};
};

// The runtime measures in control mode on link generation 1, with the link pair's end of its
// role in place and up (session 1).
class RovoriRuntimeInputRig {
public:
    using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;

    explicit RovoriRuntimeInputRig(RovoriRuntimeInputRigOptions options = {})
        : role(options.role),
          config(inputRigConfig(options.role)),
          harness(makeOptions(options)) {
        Access::acceptedLinkGeneration(runtime()) = 1;
        Access::journal(runtime()) = journal;
        if (role == RuntimeRole::host) {
            Access::listener(runtime()) = link.listener();
        } else {
            Access::dialer(runtime()) = link.dialer();
        }
        link.bringUp(1);
    }

    // Answers whatever is still held back, so that no waiting task outlives the test.
    ~RovoriRuntimeInputRig() {
        for (auto& held : permissions->held) held->resolve(RoleInputPermissionState::pending(role));
        for (auto& held : satelliteEvidence->heldCached) held->resolve(SatelliteInputPermissionState::pending());
        permissions->held.clear();
        satelliteEvidence->heldCached.clear();
        harness.scheduler->runDue();
    }
    RovoriRuntimeInputRig(const RovoriRuntimeInputRig&) = delete;
    RovoriRuntimeInputRig& operator=(const RovoriRuntimeInputRig&) = delete;

    RovoriRuntimeCore& runtime() { return harness.state(); }
    ManualRuntimeScheduler& scheduler() { return *harness.scheduler; }
    ContinuousInstant now() { return harness.dependencies.continuousClock(); }

    // The context of link session `fill` for this computer, from the expected peer (or `remote`).
    LinkSessionContext context(std::uint8_t fill, std::optional<PeerID> remote = std::nullopt,
                               LinkCapabilities capabilities = LinkCapabilities::supportedMask) const {
        const PeerRole local = role == RuntimeRole::host ? PeerRole::host : PeerRole::satellite;
        return test::must(LinkSessionContext::make(test::session(fill), local,
                                                   remote.value_or(configuration_test::peerB()), capabilities));
    }

    std::size_t publishedCount() const { return harness.published.size(); }

    // The helper's instance identifier in its status replies.
    static SessionID helperInstance() { return test::session(0xAB); }
    static InjectorIPCStatus helperStatus() {
        return InjectorIPCStatus{helperInstance(), InjectorIPCServicePhase::idle, false, false, 3};
    }
    // Connects the client (the status reply names the helper instance).
    void connectHelper() {
        bool done = false;
        injectorClient->connect([&](InjectorClientResult result) { done = result.has_value(); });
        harness.scheduler->runDue();
        ASSERT_TRUE(done) << "connect failed";
    }
    void bindHelper(const SessionID& session) {
        bool done = false;
        injectorClient->bindControllerSession(session, [&](InjectorClientResult result) { done = result.has_value(); });
        ASSERT_TRUE(done) << "bind failed";
    }
    void armHelper(const LeaseFenceIdentity& fence, std::uint64_t forMilliseconds = 60'000) {
        bool done = false;
        injectorClient->arm(fence, *now().advanced(forMilliseconds),
                            [&](InjectorClientResult result) { done = result.has_value(); });
        ASSERT_TRUE(done) << "arm failed";
    }

    RuntimeRole role;
    ActiveConfig config;
    std::shared_ptr<HeldInputPermissions> permissions = std::make_shared<HeldInputPermissions>();
    std::shared_ptr<ScriptedSatelliteEvidence> satelliteEvidence = std::make_shared<ScriptedSatelliteEvidence>();
    std::shared_ptr<InputControlPreparationEvidenceStore> preparationEvidence =
        std::make_shared<InputControlPreparationEvidenceStore>();
    std::shared_ptr<PreparationReadinessPublisher> publisher;
    std::shared_ptr<MemoryJournal> journal = std::make_shared<MemoryJournal>();
    std::shared_ptr<runtime_test::ScriptedInjectorClientTransport> transport =
        std::make_shared<runtime_test::ScriptedInjectorClientTransport>();
    std::shared_ptr<InjectorClient> injectorClient;
    InMemoryLinkPair link{configuration_test::peerB(), configuration_test::peerA()};
    RovoriRuntimeHarness harness;

private:
    RovoriRuntimeHarnessOptions makeOptions(const RovoriRuntimeInputRigOptions& options) {
        RovoriRuntimeHarnessOptions made;
        made.mode = RuntimeMode::measuring(config);
        made.activeConfig = config;
        made.controlActivationEnabled = true;
        auto adjust = options.adjust;
        const bool withClient = options.injectorClient;
        made.adjust = [this, adjust, withClient](RuntimeDependencies& deps) {
            deps.inputPermissions = permissions;
            deps.activeSatellitePermissionEvidence = satelliteEvidence;
            deps.controlPreparationEvidence = preparationEvidence;
            publisher = std::make_shared<PreparationReadinessPublisher>(satelliteEvidence, deps.continuousClock);
            deps.preparationReadinessPublisher = publisher;
            if (withClient) {
                transport->setResponder([](const InjectorIPCRequest& request) -> std::optional<InjectorIPCClientResult> {
                    return runtime_test::ScriptedInjectorClientTransport::acceptingResponse(request, helperStatus());
                });
                injectorClient =
                    InjectorClient::make(transport, std::make_shared<FunctionContinuousTimeSource>(deps.continuousClock));
                deps.injectorClient = injectorClient;
            }
            if (adjust) adjust(deps);
        };
        return made;
    }
};

}  // namespace veltrin::test_support
