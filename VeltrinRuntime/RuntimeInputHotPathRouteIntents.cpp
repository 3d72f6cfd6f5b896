// The control plane's route intents on the host: two-phase publication behind the motion
// lane's fence, the renewal drain, the closed-path guard and the panic return guard.

#include <limits>
#include <utility>

#include "Toolkit/RateLimitedLog.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {

namespace {

using RouteIntentFailure = RuntimeInputHotPathFailure;

// The session an intent names, when it names one.
std::optional<SessionID> routeIntentSession(const HostInputRouteIntent& intent) {
    return std::visit(
        [](const auto& order) -> std::optional<SessionID> {
            using Order = std::decay_t<decltype(order)>;
            if constexpr (std::is_same_v<Order, HostInputRouteIntent::BeginReturnConsumeOnly>) {
                return order.fence ? std::optional(order.fence->sessionID) : std::nullopt;
            } else if constexpr (std::is_same_v<Order, HostInputRouteIntent::SettleHost>) {
                return order.proof.fence ? std::optional(order.proof.fence->sessionID) : std::nullopt;
            } else {
                return order.permit.fence().sessionID;
            }
        },
        intent.value);
}

bool isReturnRouteIntent(HostInputRouteIntent::Case kind) {
    return kind == HostInputRouteIntent::Case::beginReturnQuarantine ||
           kind == HostInputRouteIntent::Case::beginReturnConsumeOnly;
}

bool isRoutingRouteIntent(HostInputRouteIntent::Case kind) {
    return kind == HostInputRouteIntent::Case::installInitial || kind == HostInputRouteIntent::Case::beginRenewalHold ||
           kind == HostInputRouteIntent::Case::commitRenewal;
}

// A settlement the router refuses only because the person still holds a key or button on
// the host, or because captured input is still on its way: the plane settles again on a
// later try, nothing went wrong.
bool settlementMustWait(const HostInputRouterFailure& failure) {
    const auto* error = std::get_if<HostInputRouterError>(&failure);
    return error && (*error == HostInputRouterError::physicalStateNotNeutral ||
                     *error == HostInputRouterError::callbacksNotDrained ||
                     *error == HostInputRouterError::barrierNotDrained);
}

// The router's refusal of a first route for a host not at rest: a key or button the person
// holds, or a callback under way.
bool hostNotAtRest(const HostInputRouterFailure& failure) {
    const auto* error = std::get_if<HostInputRouterError>(&failure);
    return error && (*error == HostInputRouterError::physicalStateNotNeutral ||
                     *error == HostInputRouterError::callbacksNotDrained);
}

// A staged first route the router would commit but for a host not yet at rest: the commit
// waits for it.
bool stagedCommitMustWait(const HostInputRouteIntent& intent, const HostInputRouterFailure& failure) {
    return intent.kind() == HostInputRouteIntent::Case::installInitial && hostNotAtRest(failure);
}

// A first route the router would stage but for a host not at rest, while input is local and
// nothing else stands in the way: the stage waits for the host to come to rest, as the commit does.
bool stageMustWait(const HostInputRouter& router, const HostInputRouterFailure& failure) {
    return hostNotAtRest(failure) && router.state().kind() == HostRouteState::Case::hostLocal &&
           !router.safetyProjection().abort;
}

// One line for a route order the router refused, naming the order and the router's reason.
void logRefusedRouteOrder(HostInputRouteIntent::Case kind, const HostInputRouterFailure& error) {
    static constexpr std::string_view names[] = {"installInitial", "beginRenewalHold", "commitRenewal",
                                                 "beginReturnQuarantine", "beginReturnConsumeOnly", "settleHost"};
    const std::string_view why = std::visit(
        [](const auto& e) -> std::string_view {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, InputModelError>) {
                return e.description();
            } else {
                return description(e);
            }
        },
        error);
    RateLimitedLog::standardError().write("input: the router refused " + std::string(names[static_cast<std::size_t>(kind)]),
                                          why);
}

// The flags the closed-path guard's synthetic event carries.
constexpr std::uint64_t routeIntentSupportedFlagMask = 0xFF0100;

}  // namespace

void RuntimeInputHotPath::applyHostRouteIntent(const HostInputRouteIntent& intent, ContinuousInstant now,
                                               RouteIntentCompletion completion) {
    using Case = HostInputRouteIntent::Case;
    const auto kind = intent.kind();
    const auto intentSession = routeIntentSession(intent);
    std::unique_lock guard(lock_);
    const auto failure = failureHandler_;
    const auto refuse = [&](std::optional<RouteIntentFailure> report) {
        guard.unlock();
        if (report) failure(*report);
        completion(intent, false);
    };

    if (!activeSession_ || activeSession_->role != PeerRole::host) {
        if (intentSession) return refuse(RouteIntentFailure::routeCoordinator(*intentSession));
        return refuse(std::nullopt);
    }
    const auto sessionID = activeSession_->sessionID;
    if (intentSession && *intentSession != sessionID) {
        // A guard latched under an earlier session keeps that session's fence: the router
        // settles it only with a proof naming that fence, which it checks itself.
        const bool inheritedGuard = kind == HostInputRouteIntent::Case::settleHost &&
                                    router_->state().kind() == HostRouteState::Case::consumeOnly;
        if (!inheritedGuard) {
            RateLimitedLog::standardError().write("input: a route order of another session refused",
                                                  "the hot path's session is not the order's");
            return refuse(RouteIntentFailure::routeCoordinator(sessionID));
        }
    }
    if (!activeSession_->reliablePathOpen && isRoutingRouteIntent(kind)) {
        return refuse(RouteIntentFailure::reliablePathClosed(sessionID, router_->safetyProjection()));
    }

    std::optional<PendingRoutePublication> displaced;
    if (pendingRoutePublication_) {
        if (!isReturnRouteIntent(kind)) {
            refuse(RouteIntentFailure::routeCoordinator(sessionID));
            logRefusedRouteOrder(kind, HostInputRouterError::invalidHoldTransition);
            return;
        }
        displaced = std::exchange(pendingRoutePublication_, std::nullopt);
    }

    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    const auto record = [&](const std::string& token) {
        pendingRoutePublication_ = PendingRoutePublication{token, intent, sessionID, activeSession_->reliablePathToken,
                                                           std::move(completion)};
    };
    const auto setter = activeSession_->motionFenceSetter;

    switch (kind) {
        case Case::installInitial: {
            const auto& permit = std::get<HostInputRouteIntent::InstallInitial>(intent.value).permit;
            if (!setter) return refuse(RouteIntentFailure::motionSend(sessionID));
            const auto staged = coordinator_.stageInitialRoute(permit);
            if (!staged && !stageMustWait(*router_, staged.error())) {
                const bool notYet = guardRefusedFirstRouteLocked(permit, staged.error());
                refuse(notYet ? std::nullopt : std::optional(RouteIntentFailure::routeCoordinator(sessionID)));
                logRefusedRouteOrder(kind, staged.error());
                return;
            }
            const auto token = makeLowercaseUuid();
            record(token);
            if (!staged) {
                // The host's input stays local meanwhile; the tap's next event at rest stages
                // the route, and the lease's deadlines bound the wait.
                pendingRoutePublication_->staged = false;
                pendingRoutePublication_->awaitsRestingHost = true;
                return;
            }
            guard.unlock();
            holdDevicesForStagedRoute(token, permit.fence(), setter);
            return;
        }
        case Case::commitRenewal: {
            const auto& permit = std::get<HostInputRouteIntent::CommitRenewal>(intent.value).permit;
            if (!setter || !motionLaneIsDrainedLocked()) return refuse(RouteIntentFailure::motionSend(sessionID));
            const auto token = makeLowercaseUuid();
            record(token);
            guard.unlock();
            setter(permit.fence(), [weak, token](bool installed) {
                if (const auto self = weak.lock()) self->finishPendingRoutePublication(token, installed);
            });
            return;
        }
        case Case::settleHost: {
            if (!activeSession_->reliablePathOpen) {
                // No lane can carry motion any more: settle without asking the link, or the
                // host's own input would stay swallowed behind a fence nobody can clear.
                flushMotionLocked();
                const auto settled = coordinator_.apply(intent, now);
                guard.unlock();
                if (!settled && !settlementMustWait(settled.error())) {
                    logRefusedRouteOrder(kind, settled.error());
                    failure(RouteIntentFailure::routeCoordinator(sessionID));
                }
                runClosingSteps();
                completion(intent, settled.has_value());
                return;
            }
            if (!setter) return refuse(RouteIntentFailure::motionSend(sessionID));
            const auto token = makeLowercaseUuid();
            record(token);
            flushMotionLocked();
            guard.unlock();
            setter(std::nullopt, [weak, token](bool cleared) {
                if (const auto self = weak.lock()) self->finishPendingHostSettlement(token, cleared);
            });
            return;
        }
        case Case::beginRenewalHold:
        case Case::beginReturnQuarantine:
        case Case::beginReturnConsumeOnly: break;
    }

    const auto effect = coordinator_.apply(intent, now);
    const bool applied = effect && applySynchronousMotionRouteIntentLocked(intent, *activeSession_, failure);
    if (!applied) {
        // A renewal hold or a return the router refuses because its latched abort already
        // swallows everything (a permit that ran out while the main thread was late) is no
        // fault of the order; the router's evidence tells the plane why.
        const bool alreadyGuarded = !effect && router_->safetyProjection().abort;
        guard.unlock();
        postInputOwedHome();
        if (!effect) logRefusedRouteOrder(kind, effect.error());
        if (displaced) displaced->completion(displaced->intent, false);
        if (!alreadyGuarded) failure(RouteIntentFailure::routeCoordinator(sessionID));
        completion(intent, false);
        return;
    }
    if (const auto* drain = std::get_if<HostInputRouteCoordinatorEffect::RenewalDrainRequired>(&effect->value)) {
        pendingRenewalDrain_ =
            PendingRenewalDrain{drain->fence, drain->holdResourceGeneration, activeSession_->reliablePathToken, false};
    }
    guard.unlock();
    if (displaced) displaced->completion(displaced->intent, false);
    runClosingSteps();
    completion(intent, true);
}

std::expected<void, MotionCoalescerError> RuntimeInputHotPath::applySynchronousMotionRouteIntentLocked(
    const HostInputRouteIntent& intent, const ActiveSession& session, const FailureHandler& failure) {
    SessionID reportSession = session.sessionID;
    if (const auto* quarantine = std::get_if<HostInputRouteIntent::BeginReturnQuarantine>(&intent.value)) {
        reportSession = quarantine->permit.fence().sessionID;
    } else if (const auto* consumeOnly = std::get_if<HostInputRouteIntent::BeginReturnConsumeOnly>(&intent.value)) {
        if (consumeOnly->fence) reportSession = consumeOnly->fence->sessionID;
    } else {
        return {};  // a renewal hold keeps the coalescer and the lane's fence
    }
    flushMotionLocked();
    if (!session.motionFenceSetter) return std::unexpected(MotionCoalescerError::epochNotActive);
    // The link only queues the change; this completion never takes the hot-path mutex.
    session.motionFenceSetter(std::nullopt, [failure, reportSession](bool cleared) {
        if (!cleared) failure(RouteIntentFailure::motionSend(reportSession));
    });
    return {};
}

std::expected<void, MotionCoalescerError> RuntimeInputHotPath::prepareMotionForConfirmedPublicationLocked(
    const HostInputRouteIntent& intent) {
    if (const auto* install = std::get_if<HostInputRouteIntent::InstallInitial>(&intent.value)) {
        motionCoalescer_.emplace(install->permit.fence(), InputStateVersion(0));
        return {};
    }
    const auto* commit = std::get_if<HostInputRouteIntent::CommitRenewal>(&intent.value);
    if (!commit) return std::unexpected(MotionCoalescerError::epochNotActive);
    if (!motionCoalescer_ || !motionCoalescer_->status().fence) return std::unexpected(MotionCoalescerError::epochNotActive);
    // The coalescer checks session, epoch and generation itself.
    if (auto renewed = motionCoalescer_->renewFence(commit->permit.fence()); !renewed) {
        const auto* error = std::get_if<MotionCoalescerError>(&renewed.error());
        return std::unexpected(error ? *error : MotionCoalescerError::fenceRegression);
    }
    return {};
}

void RuntimeInputHotPath::finishPendingRoutePublication(const std::string& token, bool motionFenceInstalled,
                                                       bool devicesHeld) {
    std::unique_lock guard(lock_);
    const auto& pending = pendingRoutePublication_;
    if (!pending || pending->token != token || !activeSession_ || activeSession_->role != PeerRole::host ||
        !activeSession_->reliablePathOpen || activeSession_->sessionID != pending->sessionID ||
        activeSession_->reliablePathToken != pending->reliablePathToken) {
        return;
    }
    auto publication = std::move(*pendingRoutePublication_);
    pendingRoutePublication_.reset();
    const auto failure = failureHandler_;

    bool success = false;
    // The permit ran out while the lane installed its fence: a lapse the router's evidence
    // reports on its own, not a fault of the route.
    bool permitRanOut = false;
    std::optional<HostInputRouterFailure> refusal;
    Outbox out;
    if (motionFenceInstalled && prepareMotionForConfirmedPublicationLocked(publication.intent)) {
        const auto effect = coordinator_.apply(publication.intent, continuousClock_->now());
        if (!effect && stagedCommitMustWait(publication.intent, effect.error())) {
            publication.awaitsRestingHost = true;
            pendingRoutePublication_ = std::move(publication);
            return;
        }
        if (!effect) {
            refusal = effect.error();
            const auto abort = router_->safetyProjection().abort;
            permitRanOut = abort && abort->reason == HostRouterAbortReason::permitExpired;
        }
        if (effect) {
            success = true;
            if (const auto* held = std::get_if<HostInputRouteCoordinatorEffect::HeldEventsReady>(&effect->value)) {
                pendingRenewalDrain_.reset();
                // Queued before the mutex is released, so nothing captured later overtakes them.
                for (const auto& routed : held->result.routed) stageSubmissionLocked(routed, out);
            }
        }
    }
    guard.unlock();

    runOutbox(out, failure);
    if (refusal) logRefusedRouteOrder(publication.intent.kind(), *refusal);
    if (!success && !permitRanOut) {
        failure(motionFenceInstalled || !devicesHeld ? RouteIntentFailure::routeCoordinator(publication.sessionID)
                                                     : RouteIntentFailure::motionSend(publication.sessionID));
    }
    runClosingSteps();
    publication.completion(publication.intent, success);
}

void RuntimeInputHotPath::holdDevicesForStagedRoute(const std::string& token, const LeaseFenceIdentity& fence,
                                                    const MotionFenceSetter& setter) {
    publishProjection();
    // The tap takes the person's devices before the route can commit; until then the host's
    // input never passed through it.
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    auto publish = [weak, token, setter, fence](bool held) {
        const auto self = weak.lock();
        if (!self) return;
        if (!held) return self->finishPendingRoutePublication(token, false, false);
        setter(fence, [weak, token](bool installed) {
            if (const auto self = weak.lock()) self->finishPendingRoutePublication(token, installed);
        });
    };
    if (!eventTapSource_) return publish(true);  // no tap: nothing of the host's to hold
    eventTapSource_->holdDevices(true, std::move(publish));
}

void RuntimeInputHotPath::stageWaitingRouteIfAtRest(const std::string& token) {
    std::unique_lock guard(lock_);
    auto& pending = pendingRoutePublication_;
    if (!pending || pending->token != token || pending->staged || !activeSession_ ||
        activeSession_->role != PeerRole::host || !activeSession_->reliablePathOpen ||
        activeSession_->sessionID != pending->sessionID ||
        activeSession_->reliablePathToken != pending->reliablePathToken) {
        return;
    }
    const auto permit = std::get<HostInputRouteIntent::InstallInitial>(pending->intent.value).permit;
    const auto setter = activeSession_->motionFenceSetter;
    // A permit that ran out while the person kept the host busy is a lapse, which the plane's
    // deadlines report: the route is given up as one refused for a held key.
    std::optional<HostInputRouterFailure> refusal = HostInputRouterError::physicalStateNotNeutral;
    if (permit.isValid(continuousClock_->now())) {
        const auto staged = coordinator_.stageInitialRoute(permit);
        if (staged) {
            pending->staged = true;
            pending->awaitsRestingHost = false;
            guard.unlock();
            holdDevicesForStagedRoute(token, permit.fence(), setter);
            return;
        }
        if (stageMustWait(*router_, staged.error())) return;
        refusal = staged.error();
    }
    auto publication = std::move(*pending);
    pending.reset();
    const bool notYet = guardRefusedFirstRouteLocked(permit, *refusal);
    const auto failure = failureHandler_;
    guard.unlock();
    if (!notYet) {
        logRefusedRouteOrder(HostInputRouteIntent::Case::installInitial, *refusal);
        failure(RouteIntentFailure::routeCoordinator(publication.sessionID));
    }
    publishProjection();
    publication.completion(publication.intent, false);
}

bool RuntimeInputHotPath::guardRefusedFirstRouteLocked(const HostRoutePermit& permit,
                                                       const HostInputRouterFailure& refusal) {
    const bool notYet = hostNotAtRest(refusal);
    // The plane takes a first route that failed as one the router may already route under, and
    // guards the permit's generation on the way back: a router left as it was would never report
    // that generation, and the return would never settle.
    if (notYet) (void)router_->beginReturnConsumeOnly(permit.resourceGeneration(), permit.fence());
    return notYet;
}

void RuntimeInputHotPath::advanceFirstRouteIfAtRest() {
    std::string token;
    bool staged = false;
    {
        std::lock_guard guard(lock_);
        if (!pendingRoutePublication_ || !pendingRoutePublication_->awaitsRestingHost) return;
        token = pendingRoutePublication_->token;
        staged = pendingRoutePublication_->staged;
    }
    if (!staged) return stageWaitingRouteIfAtRest(token);
    finishPendingRoutePublication(token, true);
}

void RuntimeInputHotPath::finishPendingHostSettlement(const std::string& token, bool motionFenceCleared) {
    std::unique_lock guard(lock_);
    const auto& pending = pendingRoutePublication_;
    if (!pending || pending->token != token || pending->intent.kind() != HostInputRouteIntent::Case::settleHost ||
        !activeSession_ || activeSession_->role != PeerRole::host || activeSession_->sessionID != pending->sessionID ||
        activeSession_->reliablePathToken != pending->reliablePathToken) {
        return;
    }
    auto publication = std::move(*pendingRoutePublication_);
    pendingRoutePublication_.reset();
    const auto failure = failureHandler_;
    // Settled even when the lane's fence could not be cleared: the coalescer is gone, and a
    // clear fails only when no lane can carry motion, so nothing can reach the satellite.
    const auto settled = coordinator_.apply(publication.intent, continuousClock_->now());
    guard.unlock();

    if (!motionFenceCleared) failure(RouteIntentFailure::motionSend(publication.sessionID));
    if (!settled && !settlementMustWait(settled.error())) {
        logRefusedRouteOrder(HostInputRouteIntent::Case::settleHost, settled.error());
        failure(RouteIntentFailure::routeCoordinator(publication.sessionID));
    }
    runClosingSteps();
    publication.completion(publication.intent, settled.has_value());
}

bool RuntimeInputHotPath::reliablePathIsOpen(const SessionID& sessionID, const std::string& reliablePathToken) const {
    std::lock_guard guard(lock_);
    return activeSession_ && activeSession_->sessionID == sessionID &&
           activeSession_->reliablePathToken == reliablePathToken && activeSession_->reliablePathOpen;
}

void RuntimeInputHotPath::reliablePathClosed(const SessionID& sessionID) {
    std::optional<PendingRoutePublication> publication;
    std::optional<HostRouterSafetyProjection> projection;
    std::vector<std::uint64_t> unsent;
    bool guardFailed = false;
    bool host = false;
    FailureHandler failure;
    {
        std::lock_guard guard(lock_);
        if (!activeSession_ || activeSession_->sessionID != sessionID) return;
        activeSession_->reliablePathOpen = false;
        host = activeSession_->role == PeerRole::host;
        pendingRenewalDrain_.reset();
        publication = std::exchange(pendingRoutePublication_, std::nullopt);
        unsent = endSessionOutboxLocked();
        if (auto guarded = installHostPathClosedGuardLocked(*activeSession_)) {
            projection = *guarded;
        } else {
            guardFailed = true;
            projection = router_->safetyProjection();
        }
        failure = failureHandler_;
    }
    if (publication) publication->completion(publication->intent, false);
    finishUnsent(unsent, sessionID, failure);
    if (guardFailed) failure(RouteIntentFailure::routeCoordinator(sessionID));
    failure(RouteIntentFailure::reliablePathClosed(sessionID, host ? projection : std::nullopt));
}

std::expected<std::optional<HostRouterSafetyProjection>, HostInputRouterFailure>
RuntimeInputHotPath::installHostPathClosedGuardLocked(const ActiveSession& session) {
    if (session.role != PeerRole::host) return std::optional<HostRouterSafetyProjection>{};
    // Judged at the last representable instant every permit has expired: a route to the
    // satellite turns into its recorded abort.
    const ContinuousInstant last{std::numeric_limits<std::uint64_t>::max()};
    const std::uint64_t flags =
        eventHIDStateReader_ ? (eventHIDStateReader_->flagsState() & routeIntentSupportedFlagMask) : 0;
    const CapturedInputEvent synthetic{
        InputEvent::mouseMoved(PointerInput{*PointerDelta::make(0, 0, PointerDeltaKind::individual), InputFlags{flags}}),
        CapturedInputOrigin::hardwareLocal, last};

    const auto adoptAbort = [&]() -> std::expected<std::optional<HostRouterSafetyProjection>, HostInputRouterFailure> {
        const auto abort = router_->safetyProjection().abort;
        if (auto adopted = coordinator_.adoptConsumeOnlyGuard(abort->resourceGeneration, abort->fence); !adopted) {
            return std::unexpected(adopted.error());
        }
        return router_->safetyProjection();
    };

    const auto ticket = router_->beginCallback();
    if (!ticket) {
        if (!router_->safetyProjection().abort) return std::unexpected(HostInputRouterError::identifierOverflow);
        return adoptAbort();
    }
    const auto& loaded = ticket->loadedState;
    const auto* permit = loaded.permit();
    const bool routing = loaded.kind() == HostRouteState::Case::remote && permit &&
                         (permit->authorityState() == HostRouteAuthorityState::routeSatellite ||
                          permit->authorityState() == HostRouteAuthorityState::holdDuringRenewal);
    if (!routing) {
        router_->finishCallback(*ticket);
        return router_->safetyProjection();
    }
    const auto decision = router_->route(synthetic, *ticket, last);
    router_->finishCallback(*ticket);
    const auto* drop = std::get_if<HostInputRouteDecision::ConsumeDrop>(&decision.value);
    if (!drop || drop->reason != HostInputDropReason::expiredPermit || !router_->safetyProjection().abort) {
        return std::unexpected(HostInputRouterError::returnGuardMismatch);
    }
    return adoptAbort();
}

std::expected<PanicTrigger, HostInputRouterFailure> RuntimeInputHotPath::installPanicReturnGuard(ContinuousInstant now) {
    std::unique_lock guard(lock_);
    const auto fail = [&](HostInputRouterFailure error) -> std::expected<PanicTrigger, HostInputRouterFailure> {
        if (guard.owns_lock()) guard.unlock();
        publishProjection();
        return std::unexpected(error);
    };
    if (!activeSession_ || activeSession_->role != PeerRole::host || !activeSession_->reliablePathOpen) {
        return fail(HostInputRouterError::invalidHoldTransition);
    }
    const auto trigger = router_->installPanicReturnGuard(now);
    if (!trigger) return fail(trigger.error());
    auto publication = std::exchange(pendingRoutePublication_, std::nullopt);
    if (auto adopted = coordinator_.adoptPanicGuard(*trigger); !adopted) {
        guard.unlock();
        if (publication) publication->completion(publication->intent, false);
        return fail(adopted.error());
    }
    flushMotionLocked();
    if (activeSession_->motionFenceSetter) {
        // The link only queues the change; this completion never takes the hot-path mutex.
        activeSession_->motionFenceSetter(std::nullopt, [failure = failureHandler_, id = activeSession_->sessionID](
                                                            bool cleared) {
            if (!cleared) failure(RouteIntentFailure::motionSend(id));
        });
    }
    guard.unlock();
    if (publication) publication->completion(publication->intent, false);
    runClosingSteps();
    return *trigger;
}

void RuntimeInputHotPath::refreshCleanBaselineIfNeeded() {
    if (!eventTapSource_) return;
    const auto snapshot = router_->physicalInputSnapshot();
    const bool clean = snapshot.keysDown.empty() && snapshot.buttonsDown.empty() &&
                       (snapshot.flags.rawValue & physicalModifierFlags) == 0 && snapshot.openScrollSegments.empty();
    {
        std::lock_guard guard(lock_);
        if (!clean || !snapshot.requiresFreshNeutralBaseline || !activeSession_ ||
            activeSession_->role != PeerRole::host || baselineRefreshQueued_) {
            return;
        }
        baselineRefreshQueued_ = true;
    }
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    worker_.async([weak] {
        if (const auto self = weak.lock()) self->refreshCleanBaselineOnWorker();
    });
}

void RuntimeInputHotPath::refreshCleanBaselineOnWorker() {
    const bool installed = eventTapSource_->refreshPhysicalBaseline();
    {
        std::lock_guard guard(lock_);
        baselineRefreshQueued_ = false;
    }
    if (installed || !eventTapSource_->isRunning()) return;
    // A callback that began during the reading spoils it; the pointer may keep moving without
    // changing the ledger, so the reading is tried again for as long as it is needed.
    const std::weak_ptr<RuntimeInputHotPath> weak = weak_from_this();
    baselineRetryTimer_ = worker_.schedule(baselineRetryDelay, std::nullopt, [weak] {
        if (const auto self = weak.lock()) self->refreshCleanBaselineIfNeeded();
    });
}

}  // namespace veltrin
