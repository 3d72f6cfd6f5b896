#pragma once

// A host (or satellite) runtime in measuring mode with input control configured, its hot path
// over an in-memory event tap, and an input session set up directly in the runtime's state as
// the session orchestration leaves it: the tests of the hot-path reports, automatic control,
// panic and the decision tick drive the runtime's handlers from there.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LeaseModel/TestValues.hpp"
#include "VeltrinRuntime/Support/CapturedRuntimeLog.hpp"
#include "VeltrinRuntime/Support/InMemoryEventTapBackend.hpp"
#include "Toolkit/Support/RecordingThreadPriority.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeControlRigTag;

// The runtime's input-control, arbitration and tick state, and the handlers under test.
template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag> {
    using Readings = RovoriRuntimeCore::HostTickReadings;

    // State.
    static std::optional<LinkSessionContext>& inputSessionContext(RovoriRuntimeCore& r) { return r.inputSessionContext; }
    static std::optional<std::uint64_t>& inputSessionLinkGeneration(RovoriRuntimeCore& r) {
        return r.inputSessionLinkGeneration;
    }
    static std::uint64_t& acceptedLinkGeneration(RovoriRuntimeCore& r) { return r.acceptedLinkGeneration; }
    static std::uint64_t& inputGeneration(RovoriRuntimeCore& r) { return r.inputGeneration; }
    static InputControlPlane& plane(RovoriRuntimeCore& r) { return r.inputControlPlane; }
    static InputRuntimeState& inputState(RovoriRuntimeCore& r) { return r.inputRuntimeState; }
    static AutomaticInputControlState& automatic(RovoriRuntimeCore& r) { return r.automaticInputControlState; }
    static bool& panicLatched(RovoriRuntimeCore& r) { return r.inputPanicLatched; }
    static bool& inputClosing(RovoriRuntimeCore& r) { return r.inputClosing; }
    static bool& inputSuspended(RovoriRuntimeCore& r) { return r.inputSuspended; }
    static bool& selfLocked(RovoriRuntimeCore& r) { return r.selfLocked; }
    static RuntimeDependencies& dependencies(RovoriRuntimeCore& r) { return r.deps; }
    static bool& topologyInvalidated(RovoriRuntimeCore& r) { return r.activeCalibrationDisplayTopologyInvalidated; }
    static RoleInputPermissionState& permissions(RovoriRuntimeCore& r) { return r.inputPermissionState; }
    static bool& measurementSessionOpen(RovoriRuntimeCore& r) { return r.measurementSessionOpen; }
    static bool& measurementActivationPending(RovoriRuntimeCore& r) { return r.measurementActivationPending; }
    static Arbiter& arbiter(RovoriRuntimeCore& r) { return r.arbiter; }
    static std::optional<Owner>& rovoriOwner(RovoriRuntimeCore& r) { return r.rovoriOwner; }
    static std::shared_ptr<RuntimeInputHotPath> hotPath(RovoriRuntimeCore& r) { return r.inputHotPath; }
    static std::shared_ptr<HostInputRouter> router(RovoriRuntimeCore& r) { return r.hostInputRouter; }
    static std::optional<RovoriRuntimeCore::PendingInputSession>& pending(RovoriRuntimeCore& r) {
        return r.pendingInputSession;
    }
    static void stagePending(RovoriRuntimeCore& r, const LinkSessionContext& context, std::uint64_t linkGeneration) {
        r.pendingInputSession = RovoriRuntimeCore::PendingInputSession{context, linkGeneration};
    }
    static std::optional<std::pair<MotionLaneStatus, ContinuousInstant>> lastMotionLaneStatus(RovoriRuntimeCore& r) {
        if (!r.lastMotionLaneStatus) return std::nullopt;
        return std::pair{r.lastMotionLaneStatus->status, r.lastMotionLaneStatus->receivedAt};
    }
    struct Evidence {
        SessionID sessionID;
        bool tapActive, captureVerified, postPermission, secureInputInactive, hostUnlocked;
        std::optional<MotionRouteProof> motionProof;
    };
    static std::optional<Evidence> evidence(RovoriRuntimeCore& r) {
        if (!r.hostInputCapabilityEvidence) return std::nullopt;
        const auto& e = *r.hostInputCapabilityEvidence;
        return Evidence{e.sessionID,           e.tapActive,    e.captureVerified, e.postPermission,
                        e.secureInputInactive, e.hostUnlocked, e.motionProof};
    }
    static void setEvidence(RovoriRuntimeCore& r, const Evidence& e) {
        r.hostInputCapabilityEvidence = RovoriRuntimeCore::HostInputCapabilityEvidence{
            e.sessionID, e.tapActive, e.captureVerified, e.postPermission, e.secureInputInactive, e.hostUnlocked,
            e.motionProof};
    }
    static void clearEvidence(RovoriRuntimeCore& r) { r.hostInputCapabilityEvidence.reset(); }

    // Measurement and the tick.
    static bool& linkUp(RovoriRuntimeCore& r) { return r.linkUp; }
    static double& lastPingAtMs(RovoriRuntimeCore& r) { return r.lastPingAtMs; }
    static std::unordered_map<std::uint64_t, double>& pingSentAt(RovoriRuntimeCore& r) { return r.pingSentAt; }
    static std::uint64_t& nextPingID(RovoriRuntimeCore& r) { return r.nextPingID; }
    static std::shared_ptr<ReportListening>& listener(RovoriRuntimeCore& r) { return r.listener; }
    static RemoteReportState& remote(RovoriRuntimeCore& r) { return r.remote; }
    static std::optional<GazeClassifier>& classifier(RovoriRuntimeCore& r) { return r.classifier; }
    static bool& localCameraOK(RovoriRuntimeCore& r) { return r.localCameraOK; }
    static GazeScorer& scorer(RovoriRuntimeCore& r) { return r.scorer; }
    static double& lastSampleAtMs(RovoriRuntimeCore& r) { return r.lastSampleAtMs; }
    static EvidenceClock& evidenceClock(RovoriRuntimeCore& r) { return r.evidenceClock; }
    static std::optional<std::string>& lastSwitchDecisionID(RovoriRuntimeCore& r) { return r.lastSwitchDecisionID; }
    static std::optional<double>& lastSwitchDecisionAtMs(RovoriRuntimeCore& r) { return r.lastSwitchDecisionAtMs; }
    static bool& lastDecisionMarked(RovoriRuntimeCore& r) { return r.lastDecisionMarked; }
    static MeasurementJournalReport& journalReport(RovoriRuntimeCore& r) { return r.journalReport; }
    static std::shared_ptr<JournalWriting>& journal(RovoriRuntimeCore& r) { return r.journal; }
    static RuntimeMode& mode(RovoriRuntimeCore& r) { return r.mode_; }

    // Operations.
    static void failure(RovoriRuntimeCore& r, const RuntimeInputHotPathFailure& f) { r.handleInputHotPathFailure(f); }
    static void renewalDrained(RovoriRuntimeCore& r, const SessionID& id, const LeaseFenceIdentity& fence,
                               std::uint64_t generation) {
        r.handleHostRenewalDrained(id, fence, generation);
    }
    static void projection(RovoriRuntimeCore& r, const SessionID& id, const HostRouterSafetyProjection& p) {
        r.handleHostRouterProjection(id, p);
    }
    static void motionStatus(RovoriRuntimeCore& r, const MotionLaneStatus& status, ContinuousInstant at) {
        r.handleMotionLaneStatus(status, at);
    }
    static void decision(RovoriRuntimeCore& r, const ArbiterDecision& d, bool ready) {
        r.handleAutomaticInputDecision(d, ready);
    }
    static bool armingHealthy(RovoriRuntimeCore& r, ContinuousInstant at) {
        return r.automaticInputArmingRequirementsAreHealthy(*r.inputSessionContext, at);
    }
    static void pauseForSafety(RovoriRuntimeCore& r, SafetyReason reason) { r.pauseAutomaticInputForSafety(reason, "a test"); }
    static void apply(RovoriRuntimeCore& r, const InputControlPlane::Outputs& outputs) {
        r.applyInputControlOutputs(outputs, r.inputSessionLinkGeneration, r.inputGeneration);
    }
    static void startInputSession(RovoriRuntimeCore& r, const LinkSessionContext& context) {
        r.startInputSession(context, r.acceptedLinkGeneration);
    }
    static void closeInputControlPlane(RovoriRuntimeCore& r, SafetyReason reason) { r.closeInputControlPlane(reason, "a test"); }
    static void applyPanicLatchToNewHostSession(RovoriRuntimeCore& r, const LinkSessionContext& context) {
        r.applyPanicLatchToNewHostSession(context, *r.inputSessionLinkGeneration, r.inputGeneration);
    }
    static void hostTick(RovoriRuntimeCore& r) { r.hostTick(); }
    static Readings readings(RovoriRuntimeCore& r, double now) { return r.readHostTick(now); }
};

}  // namespace veltrin

namespace veltrin::test_support {

// A journal that keeps what it is given; thread-safe, as the writer's own queue may call it.
class ControlRigJournal final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry& entry) override {
        std::lock_guard guard(lock_);
        entries_.push_back(entry);
        return {};
    }
    std::expected<std::vector<JournalEntry>, JournalError> readEntries() override {
        std::lock_guard guard(lock_);
        return entries_;
    }
    std::vector<JournalEntry> entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }

private:
    mutable std::mutex lock_;
    std::vector<JournalEntry> entries_;
};

// A cursor on one 1920 × 1080 display that does what it is asked, so it can be parked.
class ParkableCursorBackend final : public CursorBackend {
public:
    std::optional<CursorPoint> currentPosition() override {
        std::lock_guard guard(lock_);
        return position_;
    }
    std::optional<CursorDisplayGeometry> displayGeometry() override {
        return *CursorDisplayGeometry::make({*CursorBounds::make(0, 0, 1920, 1080)}, 0);
    }
    bool move(const CursorPoint& to) override {
        std::lock_guard guard(lock_);
        position_ = to;
        return true;
    }
    bool setHiddenUntilMouseMoves(bool) override { return true; }

private:
    std::mutex lock_;
    CursorPoint position_ = *CursorPoint::make(400, 300);
};

inline ActiveConfig controlRigConfig(RuntimeRole role = RuntimeRole::host) {
    ActiveConfig config;
    config.role = role;
    config.inputMode = InputMode::control;
    config.calibration = configuration_test::calibrationA();
    return config;
}

inline LinkSessionContext controlRigContext(PeerRole role, std::uint8_t sessionFill = 1) {
    return test::must(
        LinkSessionContext::make(test::session(sessionFill), role, configuration_test::peerB(), LinkCapabilities::supportedMask));
}

inline MotionLaneStatus activeMotionLane(const SessionID& sessionID, std::uint64_t sequence = 1) {
    const auto seq = test::must(MotionLaneSequence::make(sequence));
    return MotionLaneStatus{sessionID, true, MotionLaneProof{sessionID, seq, seq, seq}};
}

// A runtime measuring with input control configured; `controlActivation` builds its hot path
// over an in-memory tap. Secure input and the time since the last key are the test's to set.
class RovoriRuntimeControlRig {
public:
    using Access = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;

    struct Options {
        RuntimeRole role = RuntimeRole::host;
        bool controlActivation = true;
        std::optional<RuntimeMode> mode;
        // A real tap and its HID state in place of the in-memory ones.
        std::shared_ptr<EventTapBackend> tapBackend;
        std::shared_ptr<HeldInputStateReading> hidStateReader;

        static Options satellite() {
            Options options;
            options.role = RuntimeRole::satellite;
            return options;
        }
        static Options withoutControlActivation() {
            Options options;
            options.controlActivation = false;
            return options;
        }
        static Options in(RuntimeMode mode) {
            Options options;
            options.mode = std::move(mode);
            return options;
        }
    };

    RovoriRuntimeControlRig() : RovoriRuntimeControlRig(Options{}) {}
    explicit RovoriRuntimeControlRig(Options options) : harness(harnessOptions(options)) {
        Access::journal(runtime()) = journal;
    }

    RovoriRuntimeCore& runtime() { return harness.state(); }
    double nowMs() const { return harness.scheduler->now(); }
    ContinuousInstant now() const { return harness.dependencies.continuousClock(); }
    void advance(double ms) { harness.scheduler->advance(ms); }

    // Makes `context` the input session of a fresh link generation, as the session start
    // does: the plane's session starts, the hot path takes the session and its tap runs.
    void openSession(const LinkSessionContext& context) {
        RovoriRuntimeCore& r = runtime();
        Access::acceptedLinkGeneration(r) += 1;
        Access::inputSessionLinkGeneration(r) = Access::acceptedLinkGeneration(r);
        Access::inputGeneration(r) += 1;
        Access::inputSessionContext(r) = context;
        if (auto hotPath = Access::hotPath(r)) {
            const auto before = backend->starts().size();
            hotPath->activate(
                context, [](const ReliableInputControl&, RuntimeInputHotPath::SendCompletion done) { done(true); },
                [](const MotionSnapshot&, RuntimeInputHotPath::SendCompletion done) { done(true); },
                [](const std::optional<LeaseFenceIdentity>&, RuntimeInputHotPath::SendCompletion done) { done(true); });
            if (!liveTap && backend->starts().size() > before) backend->complete(backend->starts().back(), true);
            hotPath->waitForWorkerForTesting();
        }
        Access::apply(r, Access::plane(r).startSession(context, std::nullopt, now()));
        if (context.localRole() == PeerRole::host) Access::applyPanicLatchToNewHostSession(r, context);
        harness.scheduler->runDue();
    }

    // Runs a runtime operation without a result to its end; false when it did not end.
    bool run(asio::awaitable<void> operation) {
        auto done = std::make_shared<bool>(false);
        auto task = [](asio::awaitable<void> inner, std::shared_ptr<bool> flag) -> asio::awaitable<void> {
            co_await std::move(inner);
            *flag = true;
        };
        asio::co_spawn(MainExecutorAsioAdapter(*harness.scheduler), task(std::move(operation), done), asio::detached);
        return runDueUntil(*harness.scheduler, [&] { return *done; });
    }

    // Both host capabilities granted.
    void grantHostPermissions() {
        Access::permissions(runtime()) = RoleInputPermissionState::host(
            HostInputPermissionState{InputCapabilityStatus::granted(), InputCapabilityStatus::granted()});
    }

    std::shared_ptr<runtime_test::InMemoryEventTapBackend> backend =
        std::make_shared<runtime_test::InMemoryEventTapBackend>();
    std::shared_ptr<runtime_test::SettableHIDStateReader> reader = std::make_shared<runtime_test::SettableHIDStateReader>();
    bool liveTap = false;
    std::shared_ptr<ControlRigJournal> journal = std::make_shared<ControlRigJournal>();
    std::shared_ptr<bool> secureInput = std::make_shared<bool>(false);
    std::shared_ptr<double> msSinceLastKey = std::make_shared<double>(1'000'000.0);
    std::shared_ptr<RecordingThreadPriority> threadPriority = std::make_shared<RecordingThreadPriority>();
    // The runtime's lines, in a log of this rig's own, also on standard error.
    CapturedRuntimeLog log;
    std::vector<std::string> loggedLines() const { return log.lines(); }
    RovoriRuntimeHarness harness;

private:
    RovoriRuntimeHarnessOptions harnessOptions(const Options& options) {
        RovoriRuntimeHarnessOptions result;
        const ActiveConfig config = controlRigConfig(options.role);
        result.mode = options.mode.value_or(RuntimeMode::measuring(config));
        result.activeConfig = config;
        result.controlActivationEnabled = options.controlActivation;
        liveTap = options.tapBackend != nullptr;
        result.adjust = [this, options](RuntimeDependencies& deps) {
            deps.eventTapBackend = options.tapBackend ? options.tapBackend : backend;
            deps.eventHIDStateReader = options.hidStateReader ? options.hidStateReader : reader;
            deps.isSecureInputEnabled = [flag = secureInput] { return *flag; };
            deps.msSinceLastKeyEvent = [value = msSinceLastKey] { return *value; };
            deps.makeJournal = [writer = journal] { return writer; };
            deps.threadPriority = threadPriority;
            deps.log = log.makeLog();
            deps.makeCursorCoordinator = [] {
                return std::make_shared<CursorCoordinator>(std::make_shared<ParkableCursorBackend>());
            };
        };
        return result;
    }
};

}  // namespace veltrin::test_support
