#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/MotionLaneStatus.hpp"
#include "PeerLink/PeerRole.hpp"
#include "PeerLink/ReliableInputControl.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Input/HeldInputStateReading.hpp"
#include "VeltrinRuntime/Input/EventTapBackend.hpp"
#include "VeltrinRuntime/Input/EventTapSource.hpp"
#include "VeltrinRuntime/Input/HostInputRouteCoordinator.hpp"
#include "VeltrinRuntime/Input/HostInputRouteIntent.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "VeltrinRuntime/Input/MotionCoalescer.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperCompletion.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperIntent.hpp"
#include "VeltrinRuntime/Input/CaptureProbePosting.hpp"
#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"
#include "VeltrinRuntime/RuntimeInputProbeState.hpp"
#include "VeltrinRuntime/ReliableInputOutbox.hpp"
#include "VeltrinRuntime/RuntimeInputHotPathFailure.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"

namespace veltrin {

// The lock-based path that carries input between the event tap, the host input router, the
// peer link and the injector client without passing through the runtime's main thread. On the
// host every captured event is decided by the router on the tap's thread and each routed item
// goes to the link: keys, flags, buttons, pointer barriers and scroll boundaries as reliable
// items, motion as cumulative snapshots. On the satellite received input goes to the injector.
//
// Made with make(); every tap operation, completion and handler holds it weakly.
// Locks: the hot-path mutex first, then the router's mutex for one router operation. No
// handler, completion, sender or injector call runs under either, except the motion-fence
// clearings of a deactivation, a panic and the return intents, whose completions never take
// the hot-path mutex. Every tap is started, stopped and queried only outside the hot-path
// mutex; the starts and stops of a probe's tap and a session's are ordered by a tap-control
// mutex taken before the hot-path mutex.
// A session's reliable items leave through one outbox in the router's sequence order: they
// are queued under the hot-path mutex, where the router numbers them, and sent after it.
class RuntimeInputHotPath : public std::enable_shared_from_this<RuntimeInputHotPath> {
public:
    using SendCompletion = std::function<void(bool accepted)>;
    using HostSender = std::function<void(const ReliableInputControl&, SendCompletion)>;
    using MotionSender = std::function<void(const MotionSnapshot&, SendCompletion)>;
    using MotionFenceSetter = std::function<void(const std::optional<LeaseFenceIdentity>&, SendCompletion)>;

    using FailureHandler = std::function<void(const RuntimeInputHotPathFailure&)>;
    // Session, renewal fence, hold resource generation, reliable-path token.
    using RenewalDrainedHandler =
        std::function<void(const SessionID&, const LeaseFenceIdentity&, std::uint64_t, const std::string&)>;
    using ProjectionHandler = std::function<void(const SessionID&, const HostRouterSafetyProjection&)>;
    using MotionStatusHandler = std::function<void(const MotionLaneStatus&, ContinuousInstant)>;
    using RouteIntentCompletion = std::function<void(const HostInputRouteIntent&, bool)>;
    using HelperCompletion = std::function<void(const SatelliteHelperCompletion&)>;
    using ProbeCompletion = std::function<void(const InputCapabilityStatus&)>;
    // Hands the probe event to the tap as the system would; tests only.
    using ProbeEventDeliveryOverride = std::function<void(const std::function<bool()>& deliver)>;

    // A running capture probe; cancel() stands for the caller giving up.
    class ProbeHandle {
    public:
        virtual ~ProbeHandle() = default;
        virtual void cancel() = 0;
    };

    struct Dependencies {
        // The runtime's one router.
        std::shared_ptr<HostInputRouter> router;
        // Absent when the application has no helper client; used on the satellite.
        std::shared_ptr<InjectorClient> injectorClient;
        // Absent: no event tap source (a satellite-only runtime, tests).
        std::shared_ptr<EventTapBackend> eventTapBackend;
        std::shared_ptr<const HeldInputStateReading> eventHIDStateReader;
        // Must outlive the event tap source, which reads it.
        std::shared_ptr<const ContinuousTimeSource> continuousClock;
        // Makes the private source of one capture probe; absent: no probe can be built.
        std::function<std::unique_ptr<CaptureProbePosting>()> probePosterFactory;
        // Raises the threads that carry the keys; absent: they keep their priority.
        std::shared_ptr<LeaseThreadPriority> threadPriority;
    };

    // Builds the hot path and its event tap source; nothing starts.
    static std::shared_ptr<RuntimeInputHotPath> make(Dependencies dependencies);

    RuntimeInputHotPath(const RuntimeInputHotPath&) = delete;
    RuntimeInputHotPath& operator=(const RuntimeInputHotPath&) = delete;
    ~RuntimeInputHotPath();

    // The projection handler hears the router's safety projection while a host session is
    // active: once as each activation publishes it, then only when its resource generation,
    // quarantine or abort differs from the one last handed on. What the person holds and what
    // waits in the router's queues change with every key; they are handed on with the rest, and
    // on their own only while held input is watched, so a key typed wakes no one.
    void setHandlers(FailureHandler failure, RenewalDrainedHandler renewalDrained, ProjectionHandler projection);
    // Whether the projection handler also hears each change of what the host holds and queues,
    // for a control plane that waits for the person to let go. Starting to watch hands the
    // projection on at once, so nothing let go just before is missed.
    void watchHeldInput(bool watched);
    // The runtime's own motion-lane status handler; the hot path never calls it.
    void setMotionStatusHandler(MotionStatusHandler handler);
    MotionStatusHandler motionStatusHandler() const;

    // Session lifecycle, on the runtime's main thread. The senders are the link's: the host's
    // reliable and motion senders (absent on the satellite) and either role's motion-fence setter.
    void activate(const LinkSessionContext& context, HostSender hostSender, MotionSender motionSender,
                  MotionFenceSetter motionFenceSetter);
    // Absent: whatever session is active.
    void deactivate(std::optional<SessionID> sessionID);
    // A helper started again while a satellite session is open serves no controller session:
    // binds the open session to it, as activation does, once the client is connected. Nothing
    // while a binding is under way or the session is bound already.
    void bindSatelliteControllerIfUnbound();
    bool hostTapIsRunning(const SessionID& sessionID) const;

    // The event tap's decision for one captured event, on the tap's thread.
    HostInputRouteDecision routeHostInput(const CapturedInputEvent& event, ContinuousInstant now);
    // Puts one routed item on the link and finishes it in the router; without any mutex held.
    // Items handed over one after another leave in that order.
    void submit(const HostRoutedInput& routed);

    // Route intents, on the runtime's main thread. The completion is called exactly once:
    // before the call returns, or on the thread that finishes or drops the publication.
    void applyHostRouteIntent(const HostInputRouteIntent& intent, ContinuousInstant now,
                              RouteIntentCompletion completion);
    // Makes the router consume-only for a panic outside the event path (a latched panic
    // re-applied to a host session). The trigger names the guard's fence and generation.
    std::expected<PanicTrigger, HostInputRouterFailure> installPanicReturnGuard(ContinuousInstant now);
    bool reliablePathIsOpen(const SessionID& sessionID, const std::string& reliablePathToken) const;
    // The link's reliable path of `sessionID` has closed; from the link's thread.
    void reliablePathClosed(const SessionID& sessionID);

    // Proves that the event tap can capture and swallow input: starts a probe-mode tap,
    // posts one private zero motion and waits for the tap to swallow it. One probe at a
    // time; the completion is called once, on the thread that answered.
    std::shared_ptr<ProbeHandle> checkCaptureSuppression(ProbeCompletion completion);
    // Polls per phase and the pause between polls; tests shorten them.
    void setProbePolling(std::int64_t limit, std::chrono::nanoseconds interval);
    void setProbeOverridesForTesting(ProbeEventDeliveryOverride delivery, std::function<void()> willStart);

    // Satellite delivery.
    void applySatelliteHelperIntent(const SatelliteHelperIntent& intent, HelperCompletion completion);
    void receiveReliableInput(const ReliableInputControl& item);
    void receiveMotionSnapshot(const ReceivedMotionSnapshot& received);

    const std::shared_ptr<EventTapSource>& eventTapSource() const { return eventTapSource_; }
    // Waits until the work queued so far on the hot path's worker queue has run.
    void waitForWorkerForTesting();

    // A session identifier of 32 zero bytes, for failures that know no session.
    static const SessionID& unavailableSessionID();

    // The satellite's account of an epoch as its helper closed: the keys it never posted are
    // owed home, and the tap posts what is owed. Returns how many keys and releases went home
    // only now, after the host had settled without the account.
    std::size_t accountForSatellite(const LeaseRevoked& revoked);

private:
    friend struct RuntimeInputHotPathTestAccess;
    friend class RuntimeInputHotPathProbeHandle;
    struct Token {};

public:
    RuntimeInputHotPath(Token, Dependencies dependencies);

private:
    struct ActiveSession {
        SessionID sessionID;
        PeerRole role;
        HostSender hostSender;
        MotionSender motionSender;
        MotionFenceSetter motionFenceSetter;
        bool reliablePathOpen = true;
        std::string reliablePathToken;
        bool controllerBindingUnderWay = false;
    };
    struct PendingRenewalDrain {
        LeaseFenceIdentity fence;
        std::uint64_t holdResourceGeneration = 0;
        std::string reliablePathToken;
        bool notificationSent = false;
    };
    struct PendingRoutePublication {
        std::string token;
        HostInputRouteIntent intent;
        SessionID sessionID;
        std::string reliablePathToken;
        RouteIntentCompletion completion;
        // A first route waits for the host to come to rest: to be staged, or, staged and with the
        // lane's fence installed, to commit.
        bool awaitsRestingHost = false;
        // False while the router has not staged the first route yet.
        bool staged = true;
    };
    // What a submission staged under the mutex leaves to do after it is released.
    struct Outbox {
        struct Finish {
            std::uint64_t routeID;
            std::optional<RuntimeInputHotPathFailure> failure;
        };
        std::vector<Finish> finishes;
        bool pumpReliable = false;
        bool drainMotion = false;
    };

    void wireEventTapSource();

    // Route intents.
    // `devicesHeld` false: the tap could not take the person's devices, so nothing may route.
    void finishPendingRoutePublication(const std::string& token, bool motionFenceInstalled, bool devicesHeld = true);
    void finishPendingHostSettlement(const std::string& token, bool motionFenceCleared);
    std::expected<void, MotionCoalescerError> applySynchronousMotionRouteIntentLocked(
        const HostInputRouteIntent& intent, const ActiveSession& session, const FailureHandler& failure);
    std::expected<void, MotionCoalescerError> prepareMotionForConfirmedPublicationLocked(
        const HostInputRouteIntent& intent);
    std::expected<std::optional<HostRouterSafetyProjection>, HostInputRouterFailure> installHostPathClosedGuardLocked(
        const ActiveSession& session);
    // Asks the tap for a fresh baseline when the ledger holds nothing but still lacks one.
    void refreshCleanBaselineIfNeeded();
    void refreshCleanBaselineOnWorker();
    // After an active-control emergency: the tap is stopped, so its grabs go, and a fresh run
    // starts once the router has settled (at once when only a fresh baseline can clear the
    // ledger). On the worker.
    void restartTapAfterEmergency(bool stopFirst);
    // From the closing steps: a restart that waited for the settlement goes ahead.
    void restartTapIfSettled();
    // Once input is home and settled the tap lets go of the person's devices: the host's own
    // input then never passes through this process.
    void letGoOfDevicesIfSettled();
    // Held keys the router gave back to the host: the tap posts them. Without the hot-path mutex.
    void postInputOwedHome();
    // A restart that did not come up (another client's grab, no display) is reported and made
    // again, later each time, while the session lasts. On the worker.
    void scheduleTapRestartCheck(std::uint64_t epoch, std::uint32_t attempt);
    void checkTapRestart(std::uint64_t epoch, std::uint32_t attempt);

    // Capture probe.
    struct ProbeRun;
    void startProbe(const std::shared_ptr<ProbeRun>& run);
    void pollProbe(const std::shared_ptr<ProbeRun>& run);
    void cleanUpProbe(const std::string& token);

    // Host event path.
    void publishProjection();
    // The next publication is handed on whatever the last one was.
    void forgetPublishedProjection();
    void handleEventTapEmergency(EventTapEmergencyReason reason);
    void runClosingSteps();
    // A first route waiting for the host at rest is staged, or committed, once it is.
    void advanceFirstRouteIfAtRest();
    void stageWaitingRouteIfAtRest(const std::string& token);
    // A first route the router would not stage, or that waited past its permit: the router guards
    // the permit's generation when it was only not yet (true), so the plane's return settles.
    bool guardRefusedFirstRouteLocked(const HostRoutePermit& permit, const HostInputRouterFailure& refusal);
    // Without the hot-path mutex: the staged route's devices, then its lane fence, then its commit.
    void holdDevicesForStagedRoute(const std::string& token, const LeaseFenceIdentity& fence,
                                   const MotionFenceSetter& setter);
    void notifyRenewalDrainIfReady();
    bool motionLaneIsDrainedLocked() const;
    void flushMotionLocked();
    // Empties the session's reliable outbox when its session ends or its reliable path closes:
    // the route identifiers returned are finished with finishUnsent() once the mutex is released.
    std::vector<std::uint64_t> endSessionOutboxLocked();
    void finishUnsent(const std::vector<std::uint64_t>& routeIDs, const SessionID& sessionID,
                      const FailureHandler& failure);

    // Submission; the Locked operations run with the hot-path mutex held.
    void stageSubmissionLocked(const HostRoutedInput& routed, Outbox& out);
    void stageReliableBatchLocked(const HostRoutedInput& routed, const ActiveSession& session, Outbox& out);
    void stagePointerBarrierLocked(const HostRoutedInput& routed, const ActiveSession& session, Outbox& out);
    void stageScrollBoundaryLocked(const HostRoutedInput& routed, const ActiveSession& session, Outbox& out);
    void stageMotionLocked(const HostRoutedInput& routed, const ActiveSession& session, Outbox& out);
    void runOutbox(const Outbox& out, const FailureHandler& failure);
    void pumpReliable();
    // Takes the pumping role from whichever thread holds it; true when queued items need a
    // pump, which the caller starts on the worker once the mutex is released.
    bool revokeReliablePumpLocked();
    void pumpReliableOnWorker();
    void reliableSendCompleted(const std::string& reliablePathToken, const SessionID& sessionID,
                               std::uint64_t routeID, bool last, bool accepted);
    void drainMotion();
    void motionSendCompleted(const MotionSendToken& token, bool accepted);

    // Satellite delivery.
    bool satelliteSessionIsOpenLocked(const SessionID& sessionID) const;
    void bindSatelliteController(const SessionID& sessionID);
    MotionFenceSetter satelliteMotionFenceSetterLocked(const SessionID& sessionID) const;
    void armHelper(const SatelliteHelperIntent::Arm& arm, HelperCompletion completion);
    void armBoundHelper(const SatelliteHelperIntent::Arm& arm, HelperCompletion completion);
    void closeHelper(const SatelliteHelperOperationToken& token, HelperCompletion completion);

    const std::shared_ptr<HostInputRouter> router_;
    const std::shared_ptr<InjectorClient> injectorClient_;
    const std::shared_ptr<EventTapBackend> eventTapBackend_;
    const std::shared_ptr<const HeldInputStateReading> eventHIDStateReader_;
    const std::shared_ptr<const ContinuousTimeSource> continuousClock_;
    const std::shared_ptr<LeaseThreadPriority> threadPriority_;

    mutable std::mutex lock_;
    // Guarded by lock_.
    HostInputRouteCoordinator coordinator_;
    std::optional<ActiveSession> activeSession_;
    std::optional<PendingRenewalDrain> pendingRenewalDrain_;
    std::optional<PendingRoutePublication> pendingRoutePublication_;
    std::optional<MotionCoalescer> motionCoalescer_;
    ReliableInputOutbox reliableOutbox_;
    // The role of the one thread handing reliable items to the link; a session's end and the
    // dead-man take it back from a thread stuck in a send, which then hands over nothing more.
    std::optional<std::uint64_t> reliablePumpRole_;
    std::uint64_t lastReliablePumpRole_ = 0;
    // The route whose item the pumping thread is handing to the link right now.
    std::optional<std::uint64_t> routeInSender_;
    // Routes whose item the dead-man gave up on: finished then, so their late answer is dropped.
    std::set<std::uint64_t> forgottenRoutes_;
    FailureHandler failureHandler_ = [](const RuntimeInputHotPathFailure&) {};
    RenewalDrainedHandler renewalDrainedHandler_ = [](const SessionID&, const LeaseFenceIdentity&, std::uint64_t,
                                                      const std::string&) {};
    ProjectionHandler projectionHandler_ = [](const SessionID&, const HostRouterSafetyProjection&) {};
    // Taken before the router's lock and lock_, never under either: each publication reads the
    // router and hands its projection on in one piece, so the last one handed on is the latest.
    std::mutex publicationLock_;
    // What the projection handler was last given, for which host session; none after an
    // activation, a deactivation or new handlers.
    std::optional<std::pair<SessionID, HostRouterSafetyProjection>> lastPublished_;
    // Under publicationLock_: changes of held input alone are handed on too.
    bool heldInputWatched_ = false;
    MotionStatusHandler motionStatusHandler_ = [](const MotionLaneStatus&, ContinuousInstant) {};
    // A clean-baseline reading is queued or under way on the worker.
    bool baselineRefreshQueued_ = false;
    // The host session's tap was stopped by an emergency and waits to be started again.
    bool tapRestartAwaited_ = false;
    // Advanced by every activation, deactivation and emergency: a restart check of an older
    // epoch does nothing.
    std::uint64_t tapRestartEpoch_ = 0;
    // The probe holding the probe-mode tap, from reservation until clean-up.
    std::optional<std::string> preparingProbeToken_;
    std::int64_t probePollLimit_ = 100;
    std::chrono::nanoseconds probePollInterval_ = std::chrono::milliseconds(10);
    ProbeEventDeliveryOverride probeEventDeliveryOverride_;
    std::function<void()> probeWillStartOverride_;

    // Taken before lock_, never under it: orders the probe's tap start and stop against a
    // session's, so that a probe-mode tap runs only while its token is reserved and no
    // session is active. Tap-source calls under it never wait for the hot-path mutex.
    std::mutex tapControlLock_;
    RuntimeInputProbeState probeState_;
    const std::function<std::unique_ptr<CaptureProbePosting>()> probePosterFactory_;

    // Set once by make(); the reference never changes afterwards. Declared after the clock it reads.
    std::shared_ptr<EventTapSource> eventTapSource_;
    // The next try of a spoilt clean-baseline reading; touched on the worker only.
    std::shared_ptr<SerialQueue::Timer> baselineRetryTimer_;
    static constexpr std::chrono::milliseconds baselineRetryDelay{50};
    // The restart check's pause: doubled after each refused start, up to the limit.
    std::shared_ptr<SerialQueue::Timer> tapRestartTimer_;
    static constexpr std::chrono::milliseconds tapRestartFirstDelay{250};
    static constexpr std::chrono::milliseconds tapRestartLongestDelay{8000};
    // Last: destroyed first, so no queued work outlives the fields it reads.
    SerialQueue worker_{"veltrin.input.hotpath"};
};

}  // namespace veltrin
