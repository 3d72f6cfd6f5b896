#include "VeltrinRuntime/Input/HostInputRouteCoordinator.hpp"

#include "Toolkit/Precondition.hpp"

namespace veltrin {

namespace {

using Effect = HostInputRouteCoordinatorEffect;
using Result = std::expected<Effect, HostInputRouterFailure>;

std::unexpected<HostInputRouterFailure> refused(HostInputRouterError error) {
    return std::unexpected(HostInputRouterFailure(error));
}

}  // namespace

HostInputRouteCoordinator::HostInputRouteCoordinator(std::shared_ptr<HostInputRouter> router)
    : router_(std::move(router)) {
    requirePrecondition(router_ != nullptr, "HostInputRouteCoordinator: no router");
}

std::expected<void, HostInputRouterFailure> HostInputRouteCoordinator::stageInitialRoute(const HostRoutePermit& permit) {
    if (stagedInitialPermit_) return refused(HostInputRouterError::invalidHoldTransition);
    if (auto staged = router_->stageInitialRemote(permit); !staged) return staged;
    stagedInitialPermit_ = permit;
    return {};
}

Result HostInputRouteCoordinator::apply(const HostInputRouteIntent& intent, ContinuousInstant now) {
    using Intent = HostInputRouteIntent;
    switch (intent.kind()) {
        case Intent::Case::installInitial: return installInitial(std::get<Intent::InstallInitial>(intent.value).permit);
        case Intent::Case::beginRenewalHold:
            return beginRenewalHold(std::get<Intent::BeginRenewalHold>(intent.value).permit);
        case Intent::Case::commitRenewal: return commitRenewal(std::get<Intent::CommitRenewal>(intent.value).permit, now);
        case Intent::Case::beginReturnQuarantine:
            return beginReturnQuarantine(std::get<Intent::BeginReturnQuarantine>(intent.value).permit);
        case Intent::Case::beginReturnConsumeOnly: {
            const auto& order = std::get<Intent::BeginReturnConsumeOnly>(intent.value);
            return beginReturnConsumeOnly(order.resourceGeneration, order.fence);
        }
        case Intent::Case::settleHost: {
            const auto& order = std::get<Intent::SettleHost>(intent.value);
            return settleHost(order.resourceGeneration, order.proof);
        }
    }
    return refused(HostInputRouterError::invalidHoldTransition);
}

Result HostInputRouteCoordinator::installInitial(const HostRoutePermit& permit) {
    if (stagedInitialPermit_ == permit) {
        if (auto committed = router_->commitStagedInitialRemote(permit); !committed) {
            return std::unexpected(committed.error());
        }
        stagedInitialPermit_.reset();
        return Effect::none();
    }
    auto published = router_->publishRemote(permit);
    if (!published) return std::unexpected(published.error());
    // A barrier means the permit was not a route; the publication stays in force.
    if (*published) return refused(HostInputRouterError::invalidHoldTransition);
    return Effect::none();
}

Result HostInputRouteCoordinator::beginRenewalHold(const HostRoutePermit& permit) {
    if (renewalBarrier_) return refused(HostInputRouterError::invalidHoldTransition);
    auto published = router_->publishRemote(permit);
    if (!published) return std::unexpected(published.error());
    if (!*published) return refused(HostInputRouterError::invalidHoldTransition);
    renewalBarrier_ = **published;
    renewalFence_ = permit.fence();
    return Effect::renewalDrainRequired(permit.fence(), permit.resourceGeneration(), **published);
}

Result HostInputRouteCoordinator::commitRenewal(const HostRoutePermit& permit, ContinuousInstant now) {
    if (!renewalBarrier_ || !renewalFence_ || !(*renewalFence_ == permit.fence()) ||
        !router_->isDrained(*renewalBarrier_)) {
        return refused(HostInputRouterError::barrierNotDrained);
    }
    auto committed = router_->commitHeldEvents(permit, *renewalBarrier_, now);
    if (!committed) return std::unexpected(committed.error());
    renewalBarrier_.reset();
    renewalFence_.reset();
    return Effect::heldEventsReady(std::move(*committed));
}

Result HostInputRouteCoordinator::beginReturnQuarantine(const HostRoutePermit& permit) {
    if (returnBarrier_) return refused(HostInputRouterError::invalidHoldTransition);
    auto published = router_->publishRemote(permit);
    if (!published) return std::unexpected(published.error());
    if (!*published) return refused(HostInputRouterError::invalidHoldTransition);
    renewalBarrier_.reset();
    renewalFence_.reset();
    returnBarrier_ = **published;
    return Effect::none();
}

Result HostInputRouteCoordinator::beginReturnConsumeOnly(std::uint64_t resourceGeneration,
                                                         const std::optional<LeaseFenceIdentity>& fence) {
    if (stagedInitialPermit_) {
        if (stagedInitialPermit_->resourceGeneration() != resourceGeneration || fence != stagedInitialPermit_->fence()) {
            return refused(HostInputRouterError::returnGuardMismatch);
        }
        if (auto adopted = router_->adoptConsumeOnlyGuard(resourceGeneration, fence); !adopted) {
            return std::unexpected(adopted.error());
        }
        stagedInitialPermit_.reset();
    } else if (auto begun = router_->beginReturnConsumeOnly(resourceGeneration, fence); !begun) {
        return std::unexpected(begun.error());
    }
    renewalBarrier_.reset();
    renewalFence_.reset();
    returnBarrier_.reset();
    return Effect::none();
}

Result HostInputRouteCoordinator::settleHost(std::uint64_t resourceGeneration, const HostReturnSettlementProof& proof) {
    if (returnBarrier_) return refused(HostInputRouterError::barrierNotDrained);
    if (auto settled = router_->settleHost(resourceGeneration, proof); !settled) return std::unexpected(settled.error());
    stagedInitialPermit_.reset();
    return Effect::none();
}

bool HostInputRouteCoordinator::renewalIsDrained(const LeaseFenceIdentity& fence,
                                                 std::uint64_t holdResourceGeneration) const {
    return renewalFence_ && *renewalFence_ == fence && renewalBarrier_ &&
           renewalBarrier_->nextResourceGeneration == holdResourceGeneration && router_->isDrained(*renewalBarrier_);
}

bool HostInputRouteCoordinator::completeReturnDrainIfPossible() {
    if (!returnBarrier_ || !router_->completeDrainBarrier(*returnBarrier_)) return false;
    returnBarrier_.reset();
    return true;
}

std::expected<void, HostInputRouterFailure> HostInputRouteCoordinator::adoptPanicGuard(const PanicTrigger& trigger) {
    return adoptConsumeOnlyGuard(trigger.resourceGeneration, trigger.fence);
}

std::expected<void, HostInputRouterFailure> HostInputRouteCoordinator::adoptConsumeOnlyGuard(
    std::uint64_t resourceGeneration, std::optional<LeaseFenceIdentity> fence) {
    if (auto adopted = router_->adoptPanicReturnGuard(resourceGeneration, fence); !adopted) return adopted;
    renewalBarrier_.reset();
    renewalFence_.reset();
    returnBarrier_.reset();
    stagedInitialPermit_.reset();
    return {};
}

std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> HostInputRouteCoordinator::beginPhysicalInputBaseline(
    std::uint64_t tapGeneration) {
    return router_->beginPhysicalInputBaseline(tapGeneration);
}

std::expected<void, HostInputRouterFailure> HostInputRouteCoordinator::installPhysicalInputBaseline(
    const PhysicalInputBaseline& baseline) {
    return router_->installPhysicalInputBaseline(baseline);
}

}  // namespace veltrin
