// The router's control operations: the only ways its route state moves between
// hostLocal, remote and consumeOnly apart from the abort and the panic guard.
#include <limits>

#include "VeltrinRuntime/Input/HostInputRouter.hpp"

namespace veltrin {

namespace {

constexpr std::uint64_t maxIdentifier = std::numeric_limits<std::uint64_t>::max();

}  // namespace

bool HostInputRouter::barrierMatches(const HostRouteDrainBarrier& barrier) const {
    const auto found = fields_.issuedBarriers.find(barrier.id);
    return found != fields_.issuedBarriers.end() && found->second == barrier;
}

std::expected<HostRouteDrainBarrier, HostInputRouterFailure> HostInputRouter::issueBarrier(
    HostRouteDrainBarrier::Purpose purpose, std::uint64_t previousGeneration, std::uint64_t nextGeneration) {
    auto& f = fields_;
    if (f.nextBarrierID == maxIdentifier) {
        recordAbort(HostRouterAbortReason::identifierOverflow);
        return std::unexpected(HostInputRouterError::identifierOverflow);
    }
    return HostRouteDrainBarrier{f.nextBarrierID++, purpose, previousGeneration, f.nextCallbackID - 1, nextGeneration};
}

std::expected<std::optional<HostRouteDrainBarrier>, HostInputRouterFailure> HostInputRouter::publishRemote(
    const HostRoutePermit& permit) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    const std::uint64_t generation = permit.resourceGeneration();
    if (generation == 0) return std::unexpected(HostInputRouterError::zeroResourceGeneration);
    if (generation <= f.state.resourceGeneration()) return std::unexpected(HostInputRouterError::staleResourceGeneration);
    if (f.abort) return std::unexpected(HostInputRouterError::abortNotSettled);

    const HostRoutePermit* current = f.state.permit();
    std::optional<HostRouteDrainBarrier> barrier;
    switch (permit.authorityState()) {
        case HostRouteAuthorityState::routeSatellite: {
            if (current) return std::unexpected(HostInputRouterError::invalidHoldTransition);
            if (!f.activeCallbacks.empty()) return std::unexpected(HostInputRouterError::callbacksNotDrained);
            const auto snapshot = f.physicalLedger.snapshot();
            if (!snapshot.baselineFence) return std::unexpected(HostInputRouterError::physicalBaselineRequired);
            if (!snapshot.isNeutral()) return std::unexpected(HostInputRouterError::physicalStateNotNeutral);
            if (auto begun = f.physicalLedger.beginRemoteEpoch(); !begun) return std::unexpected(begun.error());
            break;
        }
        case HostRouteAuthorityState::holdDuringRenewal: {
            if (!current || current->authorityState() != HostRouteAuthorityState::routeSatellite ||
                !sameSessionAndEpoch(current->fence(), permit.fence()) ||
                !(current->fence().generation < permit.fence().generation)) {
                return std::unexpected(HostInputRouterError::invalidHoldTransition);
            }
            auto issued = issueBarrier(HostRouteDrainBarrier::Purpose::renewal, current->resourceGeneration(), generation);
            if (!issued) return std::unexpected(issued.error());
            barrier = *issued;
            break;
        }
        case HostRouteAuthorityState::quarantineReturn: {
            if (!current || !(current->fence() == permit.fence())) {
                return std::unexpected(HostInputRouterError::invalidHoldTransition);
            }
            auto issued = issueBarrier(HostRouteDrainBarrier::Purpose::quarantine, current->resourceGeneration(),
                                       generation);
            if (!issued) return std::unexpected(issued.error());
            barrier = *issued;
            // Cannot fail: the generation is non-zero.
            (void)f.physicalLedger.beginQuarantine(generation);
            discardBarriersAndHeldInputs();
            f.returnFence = permit.fence();
            break;
        }
    }

    if (!current || !sameSessionAndEpoch(current->fence(), permit.fence())) {
        f.nextReliableSequence = 1;
        f.motionSinceReliableEvent = false;
    }
    f.state = HostRouteState::remote(permit);
    if (barrier) f.issuedBarriers.emplace(barrier->id, *barrier);
    return barrier;
}

std::expected<void, HostInputRouterFailure> HostInputRouter::stageInitialRemote(const HostRoutePermit& permit) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    const std::uint64_t generation = permit.resourceGeneration();
    if (permit.authorityState() != HostRouteAuthorityState::routeSatellite) {
        return std::unexpected(HostInputRouterError::invalidHoldTransition);
    }
    if (generation == 0) return std::unexpected(HostInputRouterError::zeroResourceGeneration);
    if (generation <= f.state.resourceGeneration()) return std::unexpected(HostInputRouterError::staleResourceGeneration);
    if (f.abort || f.state.kind() != HostRouteState::Case::hostLocal || !f.activeCallbacks.empty() ||
        !f.pendingRoutes.empty() || !f.physicalLedger.isNeutral()) {
        return std::unexpected(HostInputRouterError::physicalStateNotNeutral);
    }
    (void)f.physicalLedger.beginQuarantine(generation);
    f.state = HostRouteState::consumeOnly(generation);
    f.returnFence = permit.fence();
    f.stagedGeneration = generation;
    return {};
}

std::expected<void, HostInputRouterFailure> HostInputRouter::commitStagedInitialRemote(const HostRoutePermit& permit) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    const std::uint64_t generation = permit.resourceGeneration();
    // A latched abort keeps the router consume-only until the host settles it.
    if (f.abort) return std::unexpected(HostInputRouterError::abortNotSettled);
    const auto snapshot = f.physicalLedger.snapshot();
    if (permit.authorityState() != HostRouteAuthorityState::routeSatellite ||
        !(f.state == HostRouteState::consumeOnly(generation)) || f.returnFence != permit.fence() ||
        snapshot.quarantineGeneration != generation) {
        return std::unexpected(HostInputRouterError::invalidHoldTransition);
    }
    // The right staged route, only not yet at rest: the commit can be tried again once it is.
    if (!f.activeCallbacks.empty() || !f.pendingRoutes.empty()) {
        return std::unexpected(HostInputRouterError::callbacksNotDrained);
    }
    if (!snapshot.isNeutral()) return std::unexpected(HostInputRouterError::physicalStateNotNeutral);
    // Neutral and of this generation: the quarantine ends and the epoch can begin.
    (void)f.physicalLedger.endQuarantineIfNeutral(generation);
    (void)f.physicalLedger.beginRemoteEpoch();
    f.stagedGeneration.reset();
    f.nextReliableSequence = 1;
    f.motionSinceReliableEvent = false;
    f.returnFence.reset();
    f.state = HostRouteState::remote(permit);
    return {};
}

bool HostInputRouter::isDrainedLocked(const HostRouteDrainBarrier& barrier) const {
    const auto& f = fields_;
    if (!barrierMatches(barrier)) return false;
    const auto begunBefore = [&](const auto& entry) { return entry.first <= barrier.callbackCutoff; };
    if (barrier.purpose == HostRouteDrainBarrier::Purpose::quarantine) {
        for (const auto& entry : f.activeCallbacks) {
            if (begunBefore(entry)) return false;
        }
        return f.pendingRoutes.empty() && f.heldInputs.empty();
    }
    for (const auto& entry : f.activeCallbacks) {
        if (begunBefore(entry) && entry.second.state.resourceGeneration() == barrier.previousResourceGeneration) {
            return false;
        }
    }
    for (const auto& [id, route] : f.pendingRoutes) {
        if (route.resourceGeneration == barrier.previousResourceGeneration) return false;
    }
    return true;
}

bool HostInputRouter::isDrained(const HostRouteDrainBarrier& barrier) const {
    std::lock_guard guard(lock_);
    return isDrainedLocked(barrier);
}

bool HostInputRouter::completeDrainBarrier(const HostRouteDrainBarrier& barrier) {
    std::lock_guard guard(lock_);
    if (barrier.purpose != HostRouteDrainBarrier::Purpose::quarantine || !isDrainedLocked(barrier)) return false;
    fields_.issuedBarriers.erase(barrier.id);
    return true;
}

std::expected<HostHoldDrainResult, HostInputRouterFailure> HostInputRouter::commitHeldEvents(
    const HostRoutePermit& permit, const HostRouteDrainBarrier& barrier, ContinuousInstant now) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    const HostRoutePermit* current = f.state.permit();
    if (permit.authorityState() != HostRouteAuthorityState::routeSatellite || !current ||
        current->authorityState() != HostRouteAuthorityState::holdDuringRenewal ||
        !(current->fence() == permit.fence()) || !barrierMatches(barrier) ||
        barrier.purpose != HostRouteDrainBarrier::Purpose::renewal ||
        barrier.nextResourceGeneration != current->resourceGeneration()) {
        return std::unexpected(HostInputRouterError::invalidHoldTransition);
    }
    if (!(barrier.nextResourceGeneration < permit.resourceGeneration())) {
        return std::unexpected(HostInputRouterError::staleResourceGeneration);
    }
    if (!isDrainedLocked(barrier)) return std::unexpected(HostInputRouterError::barrierNotDrained);
    if (!permit.isValid(now)) {
        recordAbort(HostRouterAbortReason::permitExpired);
        return std::unexpected(HostInputRouterError::abortNotSettled);
    }
    f.state = HostRouteState::remote(permit);
    auto result = routeHeldInputs(permit, now);
    if (!result) return result;
    f.heldInputs.clear();
    f.heldBytes = 0;
    f.issuedBarriers.erase(barrier.id);
    return result;
}

// Every held event that will be routed is checked against the callback queue and the
// identifier counters before any route is registered: a commit that failed part-way
// would leave pending routes whose inputs nobody receives, so nothing would complete
// them and settling would be refused for ever.
std::expected<HostHoldDrainResult, HostInputRouterFailure> HostInputRouter::routeHeldInputs(
    const HostRoutePermit& permit, ContinuousInstant now) {
    auto& f = fields_;
    std::int64_t routeCount = 0;
    std::int64_t routeBytes = 0;
    std::uint64_t sequences = 0;
    bool motionBefore = f.motionSinceReliableEvent;
    for (const auto& held : f.heldInputs) {
        if (isExpiredMotion(held.captured, now)) continue;
        ++routeCount;
        routeBytes += held.captured.estimatedByteCount();  // at most 256 × 512: no overflow
        const std::uint64_t taken = reliableSequencesFor(held.captured.event, motionBefore);
        sequences += taken;
        motionBefore = taken == 0;
    }
    const auto pendingCount = static_cast<std::int64_t>(f.pendingRoutes.size());
    if (routeCount > callbackQueueCountLimit - pendingCount || routeBytes > callbackQueueByteLimit - f.pendingRouteBytes) {
        recordAbort(HostRouterAbortReason::callbackQueueOverflow);
        return std::unexpected(HostInputRouterError::abortNotSettled);
    }
    if (static_cast<std::uint64_t>(routeCount) > maxIdentifier - f.nextRouteID ||
        (sequences > 0 && (f.nextReliableSequence == 0 || sequences > maxIdentifier - f.nextReliableSequence))) {
        recordAbort(HostRouterAbortReason::identifierOverflow);
        return std::unexpected(HostInputRouterError::abortNotSettled);
    }

    HostHoldDrainResult result;
    result.routed.reserve(static_cast<std::size_t>(routeCount));
    for (const auto& held : f.heldInputs) {
        if (isExpiredMotion(held.captured, now)) {
            ++result.droppedExpiredMotionCount;
            continue;
        }
        // Checked above: making cannot fail here.
        const bool whole = held.heldBefore && isWholeOnTheHost(*held.heldBefore);
        result.routed.push_back(*makeRoutedInput(held.captured, held.inputStateVersion, permit, whole));
    }
    return result;
}

std::expected<void, HostInputRouterFailure> HostInputRouter::beginReturnConsumeOnly(
    std::uint64_t resourceGeneration, std::optional<LeaseFenceIdentity> fence) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    if (resourceGeneration == 0) return std::unexpected(HostInputRouterError::zeroResourceGeneration);
    // The first route of this generation may have committed while the order to undo it was on
    // its way (the commit keeps the generation): it is taken back under its own fence.
    const HostRoutePermit* permit = f.state.permit();
    const bool committedFirstRoute = permit && permit->authorityState() == HostRouteAuthorityState::routeSatellite &&
                                     permit->resourceGeneration() == resourceGeneration && fence == permit->fence() &&
                                     !f.abort;
    if (resourceGeneration <= f.state.resourceGeneration() && !committedFirstRoute) {
        return std::unexpected(HostInputRouterError::staleResourceGeneration);
    }
    if (f.state.kind() != HostRouteState::Case::hostLocal && !committedFirstRoute) {
        return std::unexpected(HostInputRouterError::invalidHoldTransition);
    }
    if (committedFirstRoute) {
        discardBarriersAndHeldInputs();
    } else {
        // Input was local: every key the person holds was pressed on the host, and its release
        // goes there too rather than being swallowed with the rest.
        const auto held = f.physicalLedger.snapshot().keysDown;
        f.keysHomeDuringReturn.insert(held.begin(), held.end());
    }
    (void)f.physicalLedger.beginQuarantine(resourceGeneration);
    f.state = HostRouteState::consumeOnly(resourceGeneration);
    f.returnFence = fence;
    return {};
}

std::expected<void, HostInputRouterFailure> HostInputRouter::adoptConsumeOnlyGuard(
    std::uint64_t resourceGeneration, std::optional<LeaseFenceIdentity> fence) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    const bool guardInPlace = f.state == HostRouteState::consumeOnly(resourceGeneration) &&
                              (f.physicalLedger.snapshot().quarantineGeneration == resourceGeneration || f.abort);
    if (!guardInPlace || f.returnFence != fence) return std::unexpected(HostInputRouterError::returnGuardMismatch);
    f.stagedGeneration.reset();
    discardBarriersAndHeldInputs();
    return {};
}

std::expected<void, HostInputRouterFailure> HostInputRouter::settleHost(std::uint64_t resourceGeneration,
                                                                        const HostReturnSettlementProof& proof) {
    std::lock_guard guard(lock_);
    auto& f = fields_;
    if (resourceGeneration == 0) return std::unexpected(HostInputRouterError::zeroResourceGeneration);
    if (resourceGeneration <= f.state.resourceGeneration() ||
        proof.quarantineResourceGeneration != f.state.resourceGeneration()) {
        return std::unexpected(HostInputRouterError::staleResourceGeneration);
    }
    const auto fencedProofFor = [&](const LeaseFenceIdentity& fence) {
        return proof.fence == fence && proof.basis != HostReturnSettlementBasis::noRemoteAuthority;
    };
    bool licensed = false;
    switch (f.state.kind()) {
        case HostRouteState::Case::hostLocal: break;
        case HostRouteState::Case::remote: {
            const HostRoutePermit& permit = *f.state.permit();
            licensed = permit.authorityState() == HostRouteAuthorityState::quarantineReturn && fencedProofFor(permit.fence());
            break;
        }
        case HostRouteState::Case::consumeOnly:
            licensed = f.returnFence ? fencedProofFor(*f.returnFence) : !proof.fence.has_value();
            break;
    }
    if (!licensed) return std::unexpected(HostInputRouterError::returnQuarantineRequired);
    if (!f.physicalLedger.isNeutral()) return std::unexpected(HostInputRouterError::physicalStateNotNeutral);
    if (!f.activeCallbacks.empty()) return std::unexpected(HostInputRouterError::callbacksNotDrained);
    if (!f.issuedBarriers.empty()) return std::unexpected(HostInputRouterError::barrierNotDrained);
    if (!f.pendingRoutes.empty()) return std::unexpected(HostInputRouterError::callbacksNotDrained);
    if (!f.heldInputs.empty()) return std::unexpected(HostInputRouterError::barrierNotDrained);

    if (const auto quarantine = f.physicalLedger.snapshot().quarantineGeneration) {
        (void)f.physicalLedger.endQuarantineIfNeutral(*quarantine);
    }
    f.abort.reset();
    f.returnFence.reset();
    // Settled without the satellite's account (its answer never came): what waited goes now, and
    // the epoch's keys wait on for an account that comes late.
    settleWithoutAccount();
    f.state = HostRouteState::hostLocal(resourceGeneration);
    return {};
}

}  // namespace veltrin
