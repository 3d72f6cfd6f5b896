#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

#include <utility>

#include "Toolkit/Precondition.hpp"
#include "Toolkit/RateLimitedLog.hpp"
#include "Toolkit/Uuid.hpp"

namespace veltrin {

namespace {

// The session a panic or an abort concerns: its fence's, else the active session's.
SessionID hotPathReportSession(const std::optional<LeaseFenceIdentity>& fence, const std::optional<SessionID>& active) {
    if (fence) return fence->sessionID;
    if (active) return *active;
    return RuntimeInputHotPath::unavailableSessionID();
}

// Equal but for what the person holds and what waits in the router's queues, which every key
// changes; the generation, the quarantine and the abort only the control plane's orders and
// the router's failures change.
bool sameApartFromHeldInput(const HostRouterSafetyProjection& a, HostRouterSafetyProjection b) {
    b.ledgerNeutral = a.ledgerNeutral;
    b.shouldDeferVoluntaryChange = a.shouldDeferVoluntaryChange;
    b.callbackQueueCount = a.callbackQueueCount;
    b.callbackQueueBytes = a.callbackQueueBytes;
    b.holdQueueCount = a.holdQueueCount;
    b.holdQueueBytes = a.holdQueueBytes;
    return a == b;
}

}  // namespace

const SessionID& RuntimeInputHotPath::unavailableSessionID() {
    static const SessionID zero{SessionID::Storage{}};
    return zero;
}

RuntimeInputHotPath::RuntimeInputHotPath(Token, Dependencies dependencies)
    : router_(std::move(dependencies.router)),
      injectorClient_(std::move(dependencies.injectorClient)),
      eventTapBackend_(std::move(dependencies.eventTapBackend)),
      eventHIDStateReader_(std::move(dependencies.eventHIDStateReader)),
      continuousClock_(std::move(dependencies.continuousClock)),
      threadPriority_(std::move(dependencies.threadPriority)),
      coordinator_(router_),
      probePosterFactory_(std::move(dependencies.probePosterFactory)) {
    requirePrecondition(router_ != nullptr && continuousClock_ != nullptr,
                        "RuntimeInputHotPath needs a router and a continuous clock");
    requirePrecondition(eventTapBackend_ == nullptr || eventHIDStateReader_ != nullptr,
                        "RuntimeInputHotPath needs a HID state reader for its event tap");
}

RuntimeInputHotPath::~RuntimeInputHotPath() = default;

std::shared_ptr<RuntimeInputHotPath> RuntimeInputHotPath::make(Dependencies dependencies) {
    auto hotPath = std::make_shared<RuntimeInputHotPath>(Token{}, std::move(dependencies));
    hotPath->wireEventTapSource();
    return hotPath;
}

void RuntimeInputHotPath::wireEventTapSource() {
    if (!eventTapBackend_) return;
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();

    EventTapSource::Parameters parameters;
    // A tap started while a probe is pending recognises that probe's event.
    parameters.codecFactory = [weak] {
        const auto self = weak.lock();
        return CapturedEventCodec(self ? self->probeState_.pendingIdentity() : std::nullopt, 1);
    };
    parameters.hidStateReader = eventHIDStateReader_;
    parameters.physicalBaselineHooks = EventTapPhysicalBaselineHooks{
        .begin = [weak](std::uint64_t tapGeneration)
            -> std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> {
            const auto self = weak.lock();
            if (!self) return std::unexpected(HostInputRouterFailure(HostInputRouterError::physicalBaselineRequired));
            return self->router_->beginPhysicalInputBaseline(tapGeneration);
        },
        // Runs under the tap source's lock: it must not wait for the hot-path mutex, which a
        // probe may hold while it starts the tap. The projection is published from the worker.
        .install = [weak](const PhysicalInputBaseline& baseline) -> std::expected<void, HostInputRouterFailure> {
            const auto self = weak.lock();
            if (!self) return std::unexpected(HostInputRouterFailure(HostInputRouterError::physicalBaselineRequired));
            auto installed = self->router_->installPhysicalInputBaseline(baseline);
            if (installed) {
                // A tap's baseline comes once per start: the plane hears it whole.
                self->worker_.async([weak] {
                    if (const auto owner = weak.lock()) {
                        owner->forgetPublishedProjection();
                        owner->publishProjection();
                    }
                });
            }
            return installed;
        },
    };
    parameters.clock = continuousClock_.get();
    parameters.backend = eventTapBackend_;
    parameters.initialGeneration = 0;
    parameters.decide = [weak](const CapturedInputEvent& event) {
        const auto self = weak.lock();
        if (!self) return HostInputRouteDecision::consumeDrop(HostInputDropReason::consumeOnly);
        return self->routeHostInput(event, event.capturedAt);
    };
    parameters.emergency = [weak](EventTapEmergencyReason reason) {
        if (const auto self = weak.lock()) self->handleEventTapEmergency(reason);
    };
    parameters.privateProbeConsumed = [](const CapturedInputEvent&) {};
    // The probe pending when the tap started is answered when the tap swallows its event.
    parameters.privateProbeConsumedFactory = [weak]() -> EventTapCallbackContext::ProbeConsumer {
        const auto self = weak.lock();
        const auto token = self ? self->probeState_.pendingToken() : std::nullopt;
        if (!token) return [](const CapturedInputEvent&) {};
        return [weak, token = *token](const CapturedInputEvent&) {
            if (const auto owner = weak.lock()) owner->probeState_.complete(token, std::nullopt);
        };
    };
    // Asked after every decision on the tap's thread: nothing but an atomic load while nothing is owed.
    parameters.takeOwedHome = [router = router_] { return router->takeInputOwedHome(); };
    eventTapSource_ = EventTapSource::make(std::move(parameters));
}

void RuntimeInputHotPath::setHandlers(FailureHandler failure, RenewalDrainedHandler renewalDrained,
                                      ProjectionHandler projection) {
    std::lock_guard publication(publicationLock_);
    lastPublished_.reset();
    std::lock_guard guard(lock_);
    failureHandler_ = failure ? std::move(failure) : [](const RuntimeInputHotPathFailure&) {};
    renewalDrainedHandler_ = renewalDrained ? std::move(renewalDrained)
                                            : [](const SessionID&, const LeaseFenceIdentity&, std::uint64_t,
                                                 const std::string&) {};
    projectionHandler_ = projection ? std::move(projection)
                                    : [](const SessionID&, const HostRouterSafetyProjection&) {};
}

void RuntimeInputHotPath::setMotionStatusHandler(MotionStatusHandler handler) {
    std::lock_guard guard(lock_);
    motionStatusHandler_ = handler ? std::move(handler) : [](const MotionLaneStatus&, ContinuousInstant) {};
}

RuntimeInputHotPath::MotionStatusHandler RuntimeInputHotPath::motionStatusHandler() const {
    std::lock_guard guard(lock_);
    return motionStatusHandler_;
}

void RuntimeInputHotPath::waitForWorkerForTesting() { worker_.sync([] {}); }

void RuntimeInputHotPath::flushMotionLocked() {
    if (!motionCoalescer_) return;
    motionCoalescer_->flushEpoch();
    motionCoalescer_.reset();
}

std::vector<std::uint64_t> RuntimeInputHotPath::endSessionOutboxLocked() { return reliableOutbox_.clear(); }

void RuntimeInputHotPath::finishUnsent(const std::vector<std::uint64_t>& routeIDs, const SessionID& sessionID,
                                       const FailureHandler& failure) {
    if (routeIDs.empty()) return;
    for (const auto routeID : routeIDs) {
        router_->completeEnqueue(routeID);
        failure(RuntimeInputHotPathFailure::reliableSend(sessionID));
    }
    runClosingSteps();
}

void RuntimeInputHotPath::activate(const LinkSessionContext& context, HostSender hostSender,
                                   MotionSender motionSender, MotionFenceSetter motionFenceSetter) {
    const auto role = context.localRole();
    const auto sessionID = context.sessionID();
    std::optional<ActiveSession> previous;
    std::optional<PendingRoutePublication> publication;
    std::optional<std::string> probeToken;
    std::vector<std::uint64_t> unsent;
    FailureHandler failure;
    {
        std::unique_lock tapControl(tapControlLock_);
        {
            std::lock_guard guard(lock_);
            previous = std::move(activeSession_);
            publication = std::exchange(pendingRoutePublication_, std::nullopt);
            unsent = endSessionOutboxLocked();
            revokeReliablePumpLocked();
            activeSession_ = ActiveSession{
                .sessionID = sessionID,
                .role = role,
                .hostSender = role == PeerRole::host ? std::move(hostSender) : HostSender{},
                .motionSender = role == PeerRole::host ? std::move(motionSender) : MotionSender{},
                .motionFenceSetter = std::move(motionFenceSetter),
                .reliablePathOpen = true,
                .reliablePathToken = makeLowercaseUuid(),
            };
            pendingRenewalDrain_.reset();
            tapRestartAwaited_ = false;
            ++tapRestartEpoch_;
            flushMotionLocked();
            // The session takes the tap from a probe being prepared.
            probeToken = std::exchange(preparingProbeToken_, std::nullopt);
            failure = failureHandler_;
        }
        if (eventTapSource_) {
            const bool previousHost = previous && previous->role == PeerRole::host;
            const bool sameHostSession = role == PeerRole::host && previousHost && previous->sessionID == sessionID;
            if (!sameHostSession) {
                if (previousHost || role == PeerRole::satellite || probeToken) eventTapSource_->stop();
                if (role == PeerRole::host) eventTapSource_->start(EventTapOperatingMode::activeControl);
            }
        }
    }
    if (probeToken) probeState_.complete(*probeToken, InputPermissionIssue::operationCancelled);
    if (publication) publication->completion(publication->intent, false);
    if (previous) finishUnsent(unsent, previous->sessionID, failure);

    forgetPublishedProjection();
    publishProjection();

    if (role != PeerRole::satellite || !injectorClient_) return;
    bindSatelliteController(sessionID);
}

void RuntimeInputHotPath::deactivate(std::optional<SessionID> sessionID) {
    std::optional<ActiveSession> ended;
    std::optional<PendingRoutePublication> publication;
    std::vector<std::uint64_t> unsent;
    FailureHandler failure;
    {
        std::unique_lock tapControl(tapControlLock_);
        {
            std::lock_guard guard(lock_);
            if (sessionID && (!activeSession_ || activeSession_->sessionID != *sessionID)) return;
            if (activeSession_ && activeSession_->motionFenceSetter) {
                // The link only queues the change; the completion never takes the hot-path mutex.
                activeSession_->motionFenceSetter(std::nullopt, [](bool) {});
            }
            ended = std::exchange(activeSession_, std::nullopt);
            pendingRenewalDrain_.reset();
            tapRestartAwaited_ = false;
            ++tapRestartEpoch_;
            publication = std::exchange(pendingRoutePublication_, std::nullopt);
            unsent = endSessionOutboxLocked();
            revokeReliablePumpLocked();
            flushMotionLocked();
            failure = failureHandler_;
        }
        if (ended && ended->role == PeerRole::host) {
            // The satellite's account cannot come now: what waited for it goes home before the tap
            // ends, not at some later settlement.
            router_->giveUpOnSatelliteAccount();
            if (eventTapSource_) eventTapSource_->stop();
        }
    }
    if (publication) publication->completion(publication->intent, false);
    if (ended) finishUnsent(unsent, ended->sessionID, failure);
    forgetPublishedProjection();
}

bool RuntimeInputHotPath::hostTapIsRunning(const SessionID& sessionID) const {
    {
        std::lock_guard guard(lock_);
        if (!activeSession_ || activeSession_->role != PeerRole::host || activeSession_->sessionID != sessionID ||
            !activeSession_->reliablePathOpen) {
            return false;
        }
    }
    return eventTapSource_ && eventTapSource_->isRunning();
}

HostInputRouteDecision RuntimeInputHotPath::routeHostInput(const CapturedInputEvent& event, ContinuousInstant now) {
    if (threadPriority_) threadPriority_->askForThisThread("the host's event tap");
    std::unique_lock guard(lock_);
    const auto failure = failureHandler_;
    const auto ticket = router_->beginCallback();
    if (!ticket) {
        const auto projection = router_->safetyProjection();
        const auto active = activeSession_ ? std::optional(activeSession_->sessionID) : std::nullopt;
        const auto id = hotPathReportSession(projection.abort ? projection.abort->fence : std::nullopt, active);
        guard.unlock();
        publishProjection();
        failure(RuntimeInputHotPathFailure::routeCoordinator(id));
        return HostInputRouteDecision::consumeDrop(HostInputDropReason::identifierOverflow);
    }
    const auto decision = router_->route(event, *ticket, now);

    std::optional<PendingRoutePublication> publication;
    std::optional<PanicTrigger> trigger;
    bool guardAdopted = false;
    Outbox out;
    if (const auto* panic = std::get_if<HostInputRouteDecision::Panic>(&decision.value)) {
        trigger = panic->trigger;
        publication = std::exchange(pendingRoutePublication_, std::nullopt);
        flushMotionLocked();
        guardAdopted = coordinator_.adoptPanicGuard(panic->trigger).has_value();
        if (guardAdopted && activeSession_ && activeSession_->motionFenceSetter) {
            const auto id = hotPathReportSession(panic->trigger.fence, std::nullopt);
            activeSession_->motionFenceSetter(std::nullopt, [failure, id](bool cleared) {
                if (!cleared) failure(RuntimeInputHotPathFailure::motionSend(id));
            });
        }
    } else if (const auto* enqueue = std::get_if<HostInputRouteDecision::ConsumeEnqueue>(&decision.value)) {
        // Queued here, where the router numbered it, so reliable items leave in sequence order.
        stageSubmissionLocked(enqueue->routed, out);
    }
    router_->finishCallback(*ticket);
    const auto active = activeSession_ ? std::optional(activeSession_->sessionID) : std::nullopt;
    guard.unlock();

    if (publication) publication->completion(publication->intent, false);
    runOutbox(out, failure);
    if (trigger && !guardAdopted) {
        failure(RuntimeInputHotPathFailure::routeCoordinator(hotPathReportSession(trigger->fence, active)));
    }
    runClosingSteps();
    if (trigger && guardAdopted) {
        const auto id = trigger->fence ? std::optional(trigger->fence->sessionID) : active;
        failure(RuntimeInputHotPathFailure::panic(id, *trigger));
    }
    return decision;
}

void RuntimeInputHotPath::runClosingSteps() {
    {
        std::lock_guard guard(lock_);
        coordinator_.completeReturnDrainIfPossible();
    }
    advanceFirstRouteIfAtRest();
    publishProjection();
    notifyRenewalDrainIfReady();
    refreshCleanBaselineIfNeeded();
    restartTapIfSettled();
    letGoOfDevicesIfSettled();
}

void RuntimeInputHotPath::letGoOfDevicesIfSettled() {
    // Decided and asked under the hot-path mutex: a first route is staged under it too, and
    // asks for the devices only after it, so a stale let-go never follows that hold.
    std::lock_guard guard(lock_);
    if (!eventTapSource_ || !activeSession_ || activeSession_->role != PeerRole::host || pendingRoutePublication_) {
        return;
    }
    if (router_->state().kind() != HostRouteState::Case::hostLocal || router_->safetyProjection().abort) return;
    eventTapSource_->holdDevices(false, {});
}

void RuntimeInputHotPath::postInputOwedHome() {
    if (eventTapSource_ && router_->owesInputHome()) eventTapSource_->postInputOwedHome();
}

std::size_t RuntimeInputHotPath::accountForSatellite(const LeaseRevoked& revoked) {
    // An uncertain release may still name what was posted, when the helper answered every item.
    const std::size_t late = router_->accountForSatellite(
        revoked.sessionID, revoked.epoch, revoked.lastPosted,
        revoked.cleanup == CleanupResult::clean || revoked.lastPosted.has_value());
    postInputOwedHome();
    return late;
}

void RuntimeInputHotPath::forgetPublishedProjection() {
    std::lock_guard publication(publicationLock_);
    lastPublished_.reset();
}

void RuntimeInputHotPath::publishProjection() {
    postInputOwedHome();
    std::lock_guard publication(publicationLock_);
    const auto projection = router_->safetyProjection();
    std::optional<SessionID> hostSession;
    ProjectionHandler handler;
    FailureHandler failure;
    bool adoptionFailed = false;
    {
        std::lock_guard guard(lock_);
        if (activeSession_ && activeSession_->role == PeerRole::host) hostSession = activeSession_->sessionID;
        handler = projectionHandler_;
        failure = failureHandler_;
        if (projection.abort) {
            adoptionFailed =
                !coordinator_.adoptConsumeOnlyGuard(projection.abort->resourceGeneration, projection.abort->fence)
                     .has_value();
        }
    }
    if (!hostSession) return;
    if (adoptionFailed) {
        RateLimitedLog::standardError().write("input: the router's latched abort could not become a guard",
                                              "the router refused to adopt it");
        failure(RuntimeInputHotPathFailure::routeCoordinator(*hostSession));
    }
    if (lastPublished_ && lastPublished_->first == *hostSession &&
        (heldInputWatched_ ? lastPublished_->second == projection
                           : sameApartFromHeldInput(lastPublished_->second, projection))) {
        return;
    }
    lastPublished_.emplace(*hostSession, projection);
    handler(*hostSession, projection);
}

void RuntimeInputHotPath::watchHeldInput(bool watched) {
    {
        std::lock_guard publication(publicationLock_);
        if (heldInputWatched_ == watched) return;
        heldInputWatched_ = watched;
        if (!watched) return;
        lastPublished_.reset();
    }
    publishProjection();
}

void RuntimeInputHotPath::handleEventTapEmergency(EventTapEmergencyReason reason) {
    std::optional<PendingRoutePublication> publication;
    SessionID sessionID = unavailableSessionID();
    HostRouterSafetyProjection projection;
    FailureHandler failure;
    // A run that failed to take its baseline, or a source out of generations, is not started
    // again: it would only fail the same way.
    const bool restart = reason != EventTapEmergencyReason::physicalBaselineFailed &&
                         reason != EventTapEmergencyReason::lifecycleGenerationExhausted;
    std::optional<std::uint64_t> abandoned;
    bool pumpAfter = false;
    {
        std::lock_guard guard(lock_);
        if (!activeSession_ || activeSession_->role != PeerRole::host) return;
        // The dead-man gave up on a callback stuck handing an item to the link: that item must
        // not hold the return's settlement back for as long as the link keeps it, nor that
        // unwatched thread keep the sending role that later items wait for.
        if (reason == EventTapEmergencyReason::disabledByTimeout) {
            abandoned = routeInSender_;
            if (abandoned) {
                reliableOutbox_.forget(*abandoned);
                forgottenRoutes_.insert(*abandoned);
            }
            pumpAfter = revokeReliablePumpLocked();
        }
        sessionID = activeSession_->sessionID;
        pendingRenewalDrain_.reset();
        publication = std::exchange(pendingRoutePublication_, std::nullopt);
        projection = router_->safetyProjection();
        failure = failureHandler_;
        if (restart) tapRestartAwaited_ = true;
        ++tapRestartEpoch_;
    }
    if (abandoned) {
        router_->completeEnqueue(*abandoned);
        projection = router_->safetyProjection();
    }
    if (pumpAfter) pumpReliableOnWorker();
    if (publication) publication->completion(publication->intent, false);
    failure(RuntimeInputHotPathFailure::eventTap(sessionID, reason, projection));
    if (!restart) return;
    // Off the tap's thread, which may be the one reporting.
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    worker_.async([weak] {
        if (const auto self = weak.lock()) self->restartTapAfterEmergency(true);
    });
}

void RuntimeInputHotPath::restartTapAfterEmergency(bool stopFirst) {
    if (!eventTapSource_) return;
    std::unique_lock tapControl(tapControlLock_);
    {
        std::lock_guard guard(lock_);
        if (!tapRestartAwaited_ || !activeSession_ || activeSession_->role != PeerRole::host) return;
    }
    if (stopFirst) eventTapSource_->stop();
    const bool settled = router_->state().kind() == HostRouteState::Case::hostLocal;
    // With the tap stopped nothing reaches the ledger: only a fresh run's baseline can clear it.
    const bool ledgerHeld = !router_->physicalInputSnapshot().isNeutral();
    if (!settled && !ledgerHeld) return;
    std::uint64_t epoch = 0;
    {
        std::lock_guard guard(lock_);
        if (!tapRestartAwaited_ || !activeSession_ || activeSession_->role != PeerRole::host) return;
        tapRestartAwaited_ = false;
        epoch = tapRestartEpoch_;
    }
    eventTapSource_->start(EventTapOperatingMode::activeControl);
    scheduleTapRestartCheck(epoch, 0);
}

void RuntimeInputHotPath::scheduleTapRestartCheck(std::uint64_t epoch, std::uint32_t attempt) {
    const auto delay = std::min<std::chrono::milliseconds>(tapRestartFirstDelay * (1LL << std::min(attempt, 16U)),
                                                           tapRestartLongestDelay);
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    tapRestartTimer_ = worker_.schedule(delay, std::nullopt, [weak, epoch, attempt] {
        if (const auto self = weak.lock()) self->checkTapRestart(epoch, attempt);
    });
}

void RuntimeInputHotPath::checkTapRestart(std::uint64_t epoch, std::uint32_t attempt) {
    std::unique_lock tapControl(tapControlLock_);
    SessionID sessionID = unavailableSessionID();
    FailureHandler failure;
    {
        std::lock_guard guard(lock_);
        if (epoch != tapRestartEpoch_ || !activeSession_ || activeSession_->role != PeerRole::host) return;
        sessionID = activeSession_->sessionID;
        failure = failureHandler_;
    }
    if (eventTapSource_->requestedMode() != EventTapOperatingMode::activeControl) return;
    if (eventTapSource_->isStartingOrRunning()) {
        // Still coming up: looked at again after the same pause; up and running: done.
        if (!eventTapSource_->isRunning()) scheduleTapRestartCheck(epoch, attempt);
        return;
    }
    eventTapSource_->start(EventTapOperatingMode::activeControl);
    tapControl.unlock();
    failure(RuntimeInputHotPathFailure::eventTap(sessionID, EventTapEmergencyReason::restartRefused,
                                                 router_->safetyProjection()));
    scheduleTapRestartCheck(epoch, attempt + 1);
}

void RuntimeInputHotPath::restartTapIfSettled() {
    {
        std::lock_guard guard(lock_);
        if (!tapRestartAwaited_) return;
    }
    if (router_->state().kind() != HostRouteState::Case::hostLocal) return;
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    worker_.async([weak] {
        if (const auto self = weak.lock()) self->restartTapAfterEmergency(false);
    });
}

bool RuntimeInputHotPath::motionLaneIsDrainedLocked() const {
    if (!motionCoalescer_) return true;
    const auto status = motionCoalescer_->status();
    return status.pendingContributionCount == 0 && !status.inFlight;
}

void RuntimeInputHotPath::notifyRenewalDrainIfReady() {
    RenewalDrainedHandler handler;
    std::optional<PendingRenewalDrain> noted;
    SessionID sessionID = unavailableSessionID();
    {
        std::lock_guard guard(lock_);
        auto& drain = pendingRenewalDrain_;
        if (!drain || drain->notificationSent || !activeSession_ || activeSession_->role != PeerRole::host ||
            !activeSession_->reliablePathOpen || activeSession_->sessionID != drain->fence.sessionID ||
            activeSession_->reliablePathToken != drain->reliablePathToken) {
            return;
        }
        if (!motionLaneIsDrainedLocked() || !coordinator_.renewalIsDrained(drain->fence, drain->holdResourceGeneration)) {
            return;
        }
        drain->notificationSent = true;
        noted = *drain;
        sessionID = activeSession_->sessionID;
        handler = renewalDrainedHandler_;
    }
    handler(sessionID, noted->fence, noted->holdResourceGeneration, noted->reliablePathToken);
}

}  // namespace veltrin
