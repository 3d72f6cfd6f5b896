#include "VeltrinRuntime/Input/HostInputRouter.hpp"

#include <limits>

#include "Toolkit/Precondition.hpp"

namespace veltrin {

namespace {

constexpr std::uint64_t maxIdentifier = std::numeric_limits<std::uint64_t>::max();

bool isMotionEvent(const InputEvent& event) {
    return event.kind() == InputEvent::Case::mouseMoved || event.kind() == InputEvent::Case::scrollDelta;
}

}  // namespace

std::uint64_t HostInputRouter::reliableSequencesFor(const InputEvent& event, bool motionSinceReliableEvent) {
    switch (event.kind()) {
        case InputEvent::Case::mouseMoved:
        case InputEvent::Case::scrollDelta: return 0;
        case InputEvent::Case::mouseButtonDown:
        case InputEvent::Case::mouseButtonUp: return 2;
        case InputEvent::Case::keyDown:
        case InputEvent::Case::keyUp:
        case InputEvent::Case::flagsChanged: return motionSinceReliableEvent ? 2 : 1;
        case InputEvent::Case::scrollBoundary:
        case InputEvent::Case::pointerBarrier: return 1;
    }
    return 1;
}

bool isExpiredMotion(const CapturedInputEvent& captured, ContinuousInstant now) {
    if (!isMotionEvent(captured.event)) return false;
    if (captured.capturedAt > now) return true;
    const auto end = captured.capturedAt.advanced(HostInputRouter::motionLifetimeMilliseconds);
    return !end || *end <= now;
}

HostInputRouter::HostInputRouter(std::uint64_t initialResourceGeneration, PanicShortcut panicShortcut)
    : fields_{.panicShortcut = panicShortcut, .state = HostRouteState::hostLocal(initialResourceGeneration)} {
    requirePrecondition(initialResourceGeneration != 0, "HostInputRouter: the initial resource generation is 0");
}

std::optional<HostRouteCallbackTicket> HostInputRouter::beginCallback() {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    if (f.nextCallbackID == maxIdentifier) {
        recordAbort(HostRouterAbortReason::identifierOverflow);
        return std::nullopt;
    }
    const std::uint64_t id = f.nextCallbackID++;
    f.activeCallbacks.emplace(id, ActiveCallback{f.state, false});
    return HostRouteCallbackTicket{id, f.state};
}

HostInputRouteDecision HostInputRouter::route(const CapturedInputEvent& captured,
                                              const HostRouteCallbackTicket& callback, ContinuousInstant now) {
    using Drop = HostInputDropReason;
    std::lock_guard guard(lock_);
    auto& f = fields_;

    const auto entry = f.activeCallbacks.find(callback.id);
    if (entry == f.activeCallbacks.end() || entry->second.routed || !(entry->second.state == callback.loadedState)) {
        return HostInputRouteDecision::consumeDrop(Drop::invalidCallbackTicket);
    }
    entry->second.routed = true;

    switch (captured.origin) {
        case CapturedInputOrigin::veltrinPrivateProbe: return HostInputRouteDecision::consumeDrop(Drop::privateFeatureProbe);
        case CapturedInputOrigin::otherSynthetic: return HostInputRouteDecision::passLocal();
        case CapturedInputOrigin::hardwareLocal: break;
    }

    const bool keyHome = keyGoesHomeDuringReturn(captured, callback.loadedState);
    // A press meant for the satellite may yet go to the host instead (its lease ran out, or the
    // renewal holding it never commits): what was held before it decides.
    std::optional<PhysicalInputSnapshot> heldBefore;
    bool wholeBefore = false;
    if (const HostRoutePermit* permit = callback.loadedState.permit();
        permit && permit->authorityState() != HostRouteAuthorityState::quarantineReturn &&
        captured.event.kind() == InputEvent::Case::keyDown) {
        if (permit->authorityState() == HostRouteAuthorityState::holdDuringRenewal) {
            heldBefore = f.physicalLedger.snapshot();
        } else if (f.keysHomeDuringReturn.empty()) {
            wholeBefore = f.physicalLedger.isNeutral();  // the usual case, without a copy
        } else {
            wholeBefore = isWholeOnTheHost(f.physicalLedger.snapshot());
        }
    }

    // The ledger follows the physical devices in every state, also while input is local.
    const auto version = f.physicalLedger.observe(captured.event);
    if (!version) {
        if (version.error().kind() == InputModelError::Case::identifierOverflow) {
            recordAbort(HostRouterAbortReason::identifierOverflow);
            return HostInputRouteDecision::consumeDrop(Drop::identifierOverflow);
        }
        recordAbort(HostRouterAbortReason::invalidEvent);
        return HostInputRouteDecision::consumeDrop(Drop::invalidCapturedEvent);
    }

    if (keyHome) {
        if (const auto* down = std::get_if<InputEvent::KeyDown>(&captured.event.value)) {
            f.keysHomeDuringReturn.insert(down->payload.keyCode);
        } else if (const auto* up = std::get_if<InputEvent::KeyUp>(&captured.event.value)) {
            f.keysHomeDuringReturn.erase(up->payload.keyCode);
        }
        if (f.owedHomeWaitsForAccount) {
            f.inputOwedHome.push_back(captured.event);
            return HostInputRouteDecision::consumeDrop(Drop::owedHome);
        }
        return HostInputRouteDecision::passLocal();
    }

    if (f.state.kind() == HostRouteState::Case::consumeOnly) {
        // A first route waiting for the link is still the host's input: the panic takes it back.
        const bool staged = f.stagedGeneration == f.state.resourceGeneration();
        if (!staged || !f.panicShortcut.matches(captured)) return HostInputRouteDecision::consumeDrop(Drop::consumeOnly);
        f.stagedGeneration.reset();
    }

    if (f.panicShortcut.matches(captured)) {
        const auto trigger = installPanicReturnGuardLocked(captured.capturedAt);
        if (!trigger) {
            recordAbort(HostRouterAbortReason::invalidEvent);
            return HostInputRouteDecision::consumeDrop(Drop::consumeOnly);
        }
        return HostInputRouteDecision::panic(*trigger);
    }

    if (f.abort) return HostInputRouteDecision::consumeDrop(Drop::consumeOnly);

    return routeLoaded(captured, callback.loadedState, *version, now, wholeBefore, std::move(heldBefore));
}

// Input on its way home (consume-only or a return quarantine), or a first route waiting for
// the link, swallows what the person does, so that nothing half-pressed reaches either computer.
// A key pressed while nothing else is held, or only keys already sent home this way, is whole on
// the host: it goes there rather than being lost, and its release follows it (a staged route
// commits only once they are up).
bool HostInputRouter::keyGoesHomeDuringReturn(const CapturedInputEvent& captured, const HostRouteState& loaded) const {
    const auto& f = fields_;
    if (const auto* up = std::get_if<InputEvent::KeyUp>(&captured.event.value)) {
        return f.keysHomeDuringReturn.contains(up->payload.keyCode);
    }
    if (captured.event.kind() != InputEvent::Case::keyDown || f.panicShortcut.matches(captured)) return false;
    const HostRoutePermit* permit = loaded.permit();
    const bool guarded = f.state.kind() == HostRouteState::Case::consumeOnly ||
                         (permit && permit->authorityState() == HostRouteAuthorityState::quarantineReturn);
    if (!guarded) return false;
    return isWholeOnTheHost(f.physicalLedger.snapshot());
}

// Nothing is held but keys that went to the host this way.
bool HostInputRouter::isWholeOnTheHost(PhysicalInputSnapshot held) const {
    for (const InputKeyCode key : fields_.keysHomeDuringReturn) held.keysDown.erase(key);
    return held.isNeutral();
}

HostInputRouteDecision HostInputRouter::routeLoaded(const CapturedInputEvent& captured, const HostRouteState& loaded,
                                                    InputStateVersion version, ContinuousInstant now,
                                                    bool wholeBefore, std::optional<PhysicalInputSnapshot> heldBefore) {
    using Drop = HostInputDropReason;
    auto& f = fields_;
    switch (loaded.kind()) {
        case HostRouteState::Case::hostLocal: return HostInputRouteDecision::passLocal();
        case HostRouteState::Case::consumeOnly: return HostInputRouteDecision::consumeDrop(Drop::consumeOnly);
        case HostRouteState::Case::remote: break;
    }
    const HostRoutePermit& permit = *loaded.permit();
    if (permit.authorityState() == HostRouteAuthorityState::quarantineReturn) {
        return HostInputRouteDecision::consumeDrop(Drop::quarantine);
    }
    // An abort this event recorded may have sent its key's press home, held or never handed to
    // the link: the release follows it there instead of being swallowed with the rest.
    const auto releaseOfAPressSentHome = [&]() -> std::optional<HostInputRouteDecision> {
        const auto* up = std::get_if<InputEvent::KeyUp>(&captured.event.value);
        if (!up || f.keysHomeDuringReturn.erase(up->payload.keyCode) == 0) return std::nullopt;
        if (!f.owedHomeWaitsForAccount) return HostInputRouteDecision::passLocal();
        f.inputOwedHome.push_back(captured.event);
        return HostInputRouteDecision::consumeDrop(Drop::owedHome);
    };
    if (!permit.isValid(now)) {
        recordAbort(HostRouterAbortReason::permitExpired);
        if (auto home = releaseOfAPressSentHome()) return *home;
        // Input is on its way home from now on: a key whole there goes there, as the next one
        // will (judged after the abort, which may have sent held keys ahead of it).
        if (heldBefore ? isWholeOnTheHost(*heldBefore) : wholeBefore) {
            f.keysHomeDuringReturn.insert(std::get<InputEvent::KeyDown>(captured.event.value).payload.keyCode);
            if (!f.owedHomeWaitsForAccount) return HostInputRouteDecision::passLocal();
            f.inputOwedHome.push_back(captured.event);
        }
        return HostInputRouteDecision::consumeDrop(Drop::expiredPermit);
    }
    if (isExpiredMotion(captured, now)) return HostInputRouteDecision::consumeDrop(Drop::expiredEvent);

    const std::int64_t bytes = captured.estimatedByteCount();
    if (permit.authorityState() == HostRouteAuthorityState::routeSatellite) {
        if (static_cast<std::int64_t>(f.pendingRoutes.size()) >= callbackQueueCountLimit ||
            bytes > callbackQueueByteLimit - f.pendingRouteBytes) {
            recordAbort(HostRouterAbortReason::callbackQueueOverflow);
            if (auto home = releaseOfAPressSentHome()) return *home;
            return HostInputRouteDecision::consumeDrop(Drop::callbackQueueOverflow);
        }
        auto routed = makeRoutedInput(captured, version, permit, wholeBefore);
        if (!routed) {
            recordAbort(HostRouterAbortReason::identifierOverflow);
            return HostInputRouteDecision::consumeDrop(Drop::identifierOverflow);
        }
        return HostInputRouteDecision::consumeEnqueue(*routed);
    }

    // holdDuringRenewal
    if (static_cast<std::int64_t>(f.heldInputs.size()) >= holdQueueCountLimit ||
        bytes > holdQueueByteLimit - f.heldBytes) {
        recordAbort(HostRouterAbortReason::holdQueueOverflow);
        if (auto home = releaseOfAPressSentHome()) return *home;
        return HostInputRouteDecision::consumeDrop(Drop::holdQueueOverflow);
    }
    if (f.nextHoldID == maxIdentifier) {
        recordAbort(HostRouterAbortReason::identifierOverflow);
        return HostInputRouteDecision::consumeDrop(Drop::identifierOverflow);
    }
    const std::uint64_t holdID = f.nextHoldID++;
    f.heldInputs.push_back(HeldInput{holdID, captured, version, std::move(heldBefore)});
    f.heldBytes += bytes;
    return HostInputRouteDecision::consumeHold(HostHoldReceipt{holdID, version, permit.resourceGeneration()});
}

std::expected<HostRoutedInput, InputModelError> HostInputRouter::makeRoutedInput(const CapturedInputEvent& captured,
                                                                                 InputStateVersion version,
                                                                                 const HostRoutePermit& permit,
                                                                                 bool wholeBefore) {
    auto& f = fields_;
    if (f.nextRouteID == maxIdentifier) return std::unexpected(InputModelError::identifierOverflow());

    HostRoutedInput routed{.fence = permit.fence(),
                           .inputStateVersion = version,
                           .event = captured.event,
                           .capturedAt = captured.capturedAt,
                           .loadedResourceGeneration = permit.resourceGeneration()};
    switch (captured.event.kind()) {
        case InputEvent::Case::keyDown:
        case InputEvent::Case::keyUp:
        case InputEvent::Case::flagsChanged:
        case InputEvent::Case::mouseButtonDown:
        case InputEvent::Case::mouseButtonUp: routed.deliveryClass = HostInputDeliveryClass::reliableBatch; break;
        case InputEvent::Case::scrollBoundary: routed.deliveryClass = HostInputDeliveryClass::scrollBoundary; break;
        case InputEvent::Case::pointerBarrier: routed.deliveryClass = HostInputDeliveryClass::pointerBarrier; break;
        case InputEvent::Case::mouseMoved:
        case InputEvent::Case::scrollDelta: routed.deliveryClass = HostInputDeliveryClass::motion; break;
    }
    const std::uint64_t sequencesTaken = reliableSequencesFor(captured.event, f.motionSinceReliableEvent);

    const std::uint64_t n = f.nextReliableSequence;
    if (sequencesTaken > 0) {
        const auto first = ReliableSequence::make(n);
        if (!first) return std::unexpected(first.error());
        if (sequencesTaken > maxIdentifier - n) return std::unexpected(InputModelError::identifierOverflow());
        if (sequencesTaken == 2) {
            routed.pointerBarrierSequence = *first;
            routed.reliableSequence = *ReliableSequence::make(n + 1);
        } else {
            routed.reliableSequence = *first;
        }
        f.nextReliableSequence = n + sequencesTaken;
    }

    // Every reliable event closes or starts the anchor that later motion belongs to.
    f.motionSinceReliableEvent = routed.deliveryClass == HostInputDeliveryClass::motion;

    routed.routeID = f.nextRouteID++;
    const std::int64_t bytes = captured.estimatedByteCount();
    PendingRoute pending{bytes, permit.resourceGeneration()};
    if (captured.event.kind() == InputEvent::Case::keyDown || captured.event.kind() == InputEvent::Case::keyUp) {
        // The key's own sequence, not its barrier's: the satellite's account names the last it posted.
        pending.key = RoutedKey{permit.fence(), routed.reliableSequence->rawValue(), captured.event, wholeBefore};
    }
    f.pendingRoutes.emplace(routed.routeID, std::move(pending));
    f.pendingRouteBytes += bytes;
    return routed;
}

void HostInputRouter::finishCallback(const HostRouteCallbackTicket& callback) {
    std::lock_guard guard(lock_);
    fields_.activeCallbacks.erase(callback.id);
}

bool HostInputRouter::claimForLink(std::uint64_t routeID) {
    std::lock_guard guard(lock_);
    const auto found = fields_.pendingRoutes.find(routeID);
    if (found == fields_.pendingRoutes.end()) return false;
    found->second.handedToLink = true;
    if (const auto& key = found->second.key) {
        auto& sent = fields_.keysSentToSatellite;
        if (!sent.empty() && !sameSessionAndEpoch(sent.front().fence, key->fence)) stopWaitingForAccount();
        // The satellite closes an epoch before it takes the next, so no account comes now for
        // keys that waited on from an earlier one.
        auto& late = fields_.keysAwaitingLateAccount;
        if (!late.empty() && !sameSessionAndEpoch(late.front().fence, key->fence)) late.clear();
        if (sent.size() == keysSentLimit) sent.pop_front();
        sent.push_back(*key);
    }
    return true;
}

void HostInputRouter::completeEnqueue(std::uint64_t routeID) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    const auto found = f.pendingRoutes.find(routeID);
    if (found == f.pendingRoutes.end()) return;
    f.pendingRouteBytes -= found->second.byteCount;
    f.pendingRoutes.erase(found);
}

HostRouterSafetyProjection HostInputRouter::safetyProjection() const {
    std::lock_guard guard(lock_);
    const auto& f = fields_;
    const bool neutral = f.physicalLedger.isNeutral();
    const bool guarded = f.physicalLedger.snapshot().quarantineGeneration.has_value() || f.abort.has_value();
    const bool drained = f.activeCallbacks.empty() && f.issuedBarriers.empty() && f.pendingRoutes.empty() &&
                         f.heldInputs.empty();
    return HostRouterSafetyProjection{
        .resourceGeneration = f.state.resourceGeneration(),
        .ledgerNeutral = neutral,
        .quarantineNeutral = guarded && neutral && drained,
        .shouldDeferVoluntaryChange = f.physicalLedger.shouldDeferVoluntaryChange() || f.abort.has_value(),
        .abort = f.abort,
        .callbackQueueCount = static_cast<std::int64_t>(f.pendingRoutes.size()),
        .callbackQueueBytes = f.pendingRouteBytes,
        .holdQueueCount = static_cast<std::int64_t>(f.heldInputs.size()),
        .holdQueueBytes = f.heldBytes,
    };
}

PhysicalInputSnapshot HostInputRouter::physicalInputSnapshot() const {
    std::lock_guard guard(lock_);
    return fields_.physicalLedger.snapshot();
}

HostRouteState HostInputRouter::state() const {
    std::lock_guard guard(lock_);
    return fields_.state;
}

void HostInputRouter::updatePanicShortcut(PanicShortcut panicShortcut) {
    std::lock_guard guard(lock_);
    fields_.panicShortcut = panicShortcut;
}

std::vector<InputEvent> HostInputRouter::takeInputOwedHome() {
    if (!owesInputHome()) return {};
    std::lock_guard guard(lock_);
    if (fields_.owedHomeWaitsForAccount) return {};
    auto& owed = fields_.inputOwedHome;
    std::vector<InputEvent> taken(owed.begin(), owed.end());
    owed.clear();
    owesHome_.store(false, std::memory_order_release);
    return taken;
}

bool HostInputRouter::oweKeyHome(const InputEvent& key, bool wholeBefore) {
    auto& f = fields_;
    if (const auto* down = std::get_if<InputEvent::KeyDown>(&key.value)) {
        if (!wholeBefore) return false;
        f.keysHomeDuringReturn.insert(down->payload.keyCode);
    } else if (const auto* up = std::get_if<InputEvent::KeyUp>(&key.value)) {
        if (f.keysHomeDuringReturn.erase(up->payload.keyCode) == 0) return false;
    } else {
        return false;
    }
    f.inputOwedHome.push_back(key);
    return true;
}

// The capture swallowed routes the link never got and held input, so the satellite never got
// them: a key that is whole on the host (by the rule a key typed on the way home follows) goes
// there, in the order typed, routes first (they are older); its release, swallowed or still to
// come, follows it. A route the link never got is taken back: nothing may send it now.
void HostInputRouter::discardBarriersAndHeldInputs() {
    auto& f = fields_;
    f.issuedBarriers.clear();
    for (auto it = f.pendingRoutes.begin(); it != f.pendingRoutes.end();) {
        if (it->second.handedToLink) {
            ++it;
            continue;
        }
        if (const auto& key = it->second.key) (void)oweKeyHome(key->event, key->wholeBefore);
        f.pendingRouteBytes -= it->second.byteCount;
        it = f.pendingRoutes.erase(it);
    }
    for (const HeldInput& held : f.heldInputs) {
        const bool press = held.captured.event.kind() == InputEvent::Case::keyDown;
        (void)oweKeyHome(held.captured.event, press && held.heldBefore && isWholeOnTheHost(*held.heldBefore));
    }
    f.heldInputs.clear();
    f.heldBytes = 0;
    if (!f.keysSentToSatellite.empty()) {
        f.owedHomeWaitsForAccount = true;
        owesHome_.store(false, std::memory_order_release);
        giveUnpostedKeysHomeIfAccounted();
    }
    if (!f.inputOwedHome.empty() && !f.owedHomeWaitsForAccount) owesHome_.store(true, std::memory_order_release);
}

std::size_t HostInputRouter::accountForSatellite(const SessionID& sessionID, EpochID epoch,
                                                 std::optional<ReliableSequence> lastPosted, bool clean) {
    std::lock_guard guard(lock_);
    fields_.satelliteAccount = SatelliteAccount{sessionID, epoch, lastPosted, clean};
    giveUnpostedKeysHomeIfAccounted();
    return giveLateUnpostedKeysHome();
}

void HostInputRouter::giveUpOnSatelliteAccount() {
    std::lock_guard guard(lock_);
    stopWaitingForAccount();
    fields_.keysAwaitingLateAccount.clear();
}

bool HostInputRouter::accountsFor(const SatelliteAccount& account, const LeaseFenceIdentity& fence) {
    return account.sessionID == fence.sessionID && account.epoch == fence.epoch;
}

std::map<InputKeyCode, KeyInput> HostInputRouter::appendUnposted(const std::deque<RoutedKey>& sent,
                                                                 const SatelliteAccount& account,
                                                                 const std::set<InputKeyCode>& kept,
                                                                 std::vector<InputEvent>& out) {
    std::map<InputKeyCode, KeyInput> pressed;
    for (const auto& key : sent) {
        if (account.lastPosted && key.sequence <= account.lastPosted->rawValue()) continue;
        if (const auto* down = std::get_if<InputEvent::KeyDown>(&key.event.value)) {
            const InputKeyCode code = down->payload.keyCode;
            if (!key.wholeBefore || kept.contains(code) || pressed.contains(code)) continue;
            pressed.emplace(code, down->payload);
            out.push_back(key.event);
        } else if (const auto* up = std::get_if<InputEvent::KeyUp>(&key.event.value)) {
            if (pressed.erase(up->payload.keyCode) > 0) out.push_back(key.event);
        }
    }
    return pressed;
}

// The satellite posted nothing after its account's sequence, and nothing more will be posted:
// those of the epoch's keys that were whole on the host go there, ahead of what waited for them.
// A press whose release the link never carried is released after it, or, still down, is the
// host's until released.
void HostInputRouter::giveUnpostedKeysHomeIfAccounted() {
    auto& f = fields_;
    if (!f.owedHomeWaitsForAccount || !f.satelliteAccount || f.keysSentToSatellite.empty()) return;
    if (!accountsFor(*f.satelliteAccount, f.keysSentToSatellite.front().fence)) return;
    std::vector<InputEvent> unposted;
    if (f.satelliteAccount->clean) {
        const auto pressed = appendUnposted(f.keysSentToSatellite, *f.satelliteAccount, f.keysHomeDuringReturn, unposted);
        const auto held = f.physicalLedger.snapshot().keysDown;
        for (const auto& [key, press] : pressed) {
            if (held.contains(key)) {
                f.keysHomeDuringReturn.insert(key);
            } else {
                unposted.push_back(InputEvent::keyUp(KeyInput{key, press.flags, false}));
            }
        }
    }
    f.inputOwedHome.insert(f.inputOwedHome.begin(), unposted.begin(), unposted.end());
    stopWaitingForAccount();
}

void HostInputRouter::settleWithoutAccount() {
    auto& f = fields_;
    if (f.owedHomeWaitsForAccount && !f.keysSentToSatellite.empty()) {
        f.keysAwaitingLateAccount = std::move(f.keysSentToSatellite);
    }
    stopWaitingForAccount();
}

// The host is its own again and its typing went on, so a key given home now cannot go ahead of
// it, nor wait for a release the person makes there: each press goes with its release.
std::size_t HostInputRouter::giveLateUnpostedKeysHome() {
    auto& f = fields_;
    if (f.keysAwaitingLateAccount.empty() || !f.satelliteAccount) return 0;
    if (!accountsFor(*f.satelliteAccount, f.keysAwaitingLateAccount.front().fence)) return 0;
    std::vector<InputEvent> unposted;
    if (f.satelliteAccount->clean) {
        for (const auto& [key, press] :
             appendUnposted(f.keysAwaitingLateAccount, *f.satelliteAccount, {}, unposted)) {
            unposted.push_back(InputEvent::keyUp(KeyInput{key, press.flags, false}));
        }
    }
    f.inputOwedHome.insert(f.inputOwedHome.end(), unposted.begin(), unposted.end());
    f.keysAwaitingLateAccount.clear();
    f.satelliteAccount.reset();
    if (!f.inputOwedHome.empty() && !f.owedHomeWaitsForAccount) owesHome_.store(true, std::memory_order_release);
    return unposted.size();
}

void HostInputRouter::stopWaitingForAccount() {
    auto& f = fields_;
    f.owedHomeWaitsForAccount = false;
    f.keysSentToSatellite.clear();
    f.satelliteAccount.reset();
    if (!f.inputOwedHome.empty()) owesHome_.store(true, std::memory_order_release);
}

void HostInputRouter::recordAbort(HostRouterAbortReason reason) {
    auto& f = fields_;
    if (f.abort) return;
    const std::uint64_t generation = f.state.resourceGeneration();
    f.abort = HostRouterAbort{reason, generation, f.state.fence()};
    discardBarriersAndHeldInputs();
    f.returnFence = f.state.fence();
    f.state = HostRouteState::consumeOnly(generation);
}

std::expected<PanicTrigger, InputModelError> HostInputRouter::installPanicReturnGuard(ContinuousInstant at) {
    std::lock_guard guard(lock_);
    return installPanicReturnGuardLocked(at);
}

std::expected<PanicTrigger, InputModelError> HostInputRouter::installPanicReturnGuardLocked(ContinuousInstant at) {
    auto& f = fields_;
    const std::uint64_t generation = f.state.resourceGeneration();
    if (f.state.kind() == HostRouteState::Case::consumeOnly &&
        f.physicalLedger.snapshot().quarantineGeneration == generation) {
        return PanicTrigger{at, generation, f.returnFence};
    }
    const std::optional<LeaseFenceIdentity> fence =
        f.state.kind() == HostRouteState::Case::remote ? f.state.fence() : f.returnFence;
    if (generation == 0) return std::unexpected(InputModelError::zeroIdentifier());
    if (auto begun = f.physicalLedger.beginQuarantine(generation); !begun) return std::unexpected(begun.error());
    discardBarriersAndHeldInputs();
    f.state = HostRouteState::consumeOnly(generation);
    f.returnFence = fence;
    return PanicTrigger{at, generation, fence};
}

std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> HostInputRouter::beginPhysicalInputBaseline(
    std::uint64_t tapGeneration) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    if (tapGeneration == 0 || (f.activeTapGeneration && tapGeneration < *f.activeTapGeneration)) {
        return std::unexpected(HostInputRouterError::stalePhysicalBaseline);
    }
    if (f.activeTapGeneration != tapGeneration) {
        f.activeTapGeneration = tapGeneration;
        f.physicalLedger.invalidateBaseline();
    }
    if (!f.activeCallbacks.empty()) return std::unexpected(HostInputRouterError::callbacksNotDrained);
    const std::uint64_t generation = f.state.resourceGeneration();
    if (generation == 0) return std::unexpected(InputModelError::zeroIdentifier());
    auto fence = PhysicalInputBaselineFence::make(generation, tapGeneration, f.nextCallbackID - 1);
    if (!fence) return std::unexpected(fence.error());
    return *fence;
}

std::expected<void, HostInputRouterFailure> HostInputRouter::installPhysicalInputBaseline(
    const PhysicalInputBaseline& baseline) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    const auto& fence = baseline.fence();
    if (f.activeTapGeneration != fence.tapGeneration() || fence.resourceGeneration() != f.state.resourceGeneration()) {
        return std::unexpected(HostInputRouterError::stalePhysicalBaseline);
    }
    if (!f.activeCallbacks.empty() || fence.callbackCutoff() == maxIdentifier ||
        f.nextCallbackID != fence.callbackCutoff() + 1) {
        return std::unexpected(HostInputRouterError::baselineCallbackRace);
    }
    f.physicalLedger.installBaseline(baseline);
    return {};
}

}  // namespace veltrin
