#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "VeltrinRuntime/Input/HostInputRouteIntent.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"
#include "VeltrinRuntime/Input/HostRouteState.hpp"
#include "VeltrinRuntime/Input/HostRoutedInput.hpp"
#include "VeltrinRuntime/Input/PanicTrigger.hpp"

namespace veltrin {

// What the caller must do after an intent was applied.
struct HostInputRouteCoordinatorEffect {
    // A renewal hold is in force; its barrier must drain before the renewal may commit.
    struct RenewalDrainRequired {
        LeaseFenceIdentity fence;
        std::uint64_t holdResourceGeneration;
        HostRouteDrainBarrier barrier;
        bool operator==(const RenewalDrainRequired&) const = default;
    };
    // The renewal was committed; the held events, now routed, must be sent in order.
    struct HeldEventsReady { HostHoldDrainResult result; bool operator==(const HeldEventsReady&) const = default; };
    struct None { bool operator==(const None&) const = default; };

    using Value = std::variant<RenewalDrainRequired, HeldEventsReady, None>;
    enum class Case : std::uint8_t { renewalDrainRequired, heldEventsReady, none };

    Value value;

    static HostInputRouteCoordinatorEffect renewalDrainRequired(const LeaseFenceIdentity& fence,
                                                                std::uint64_t holdResourceGeneration,
                                                                const HostRouteDrainBarrier& barrier) {
        return {RenewalDrainRequired{fence, holdResourceGeneration, barrier}};
    }
    static HostInputRouteCoordinatorEffect heldEventsReady(HostHoldDrainResult result) {
        return {HeldEventsReady{std::move(result)}};
    }
    static HostInputRouteCoordinatorEffect none() { return {None{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }

    bool operator==(const HostInputRouteCoordinatorEffect&) const = default;
};

// Applies the control plane's route intents to the host input router and remembers what
// ties one intent to the next: the barrier and fence of a renewal in progress, the
// barrier of a return quarantine, and an initial permit staged but not yet committed.
// A value held and mutated under its owner's mutex; every router call takes the
// router's own mutex. A refused call leaves the coordinator's fields unchanged.
class HostInputRouteCoordinator {
public:
    explicit HostInputRouteCoordinator(std::shared_ptr<HostInputRouter> router);

    std::expected<void, HostInputRouterFailure> stageInitialRoute(const HostRoutePermit& permit);
    std::expected<HostInputRouteCoordinatorEffect, HostInputRouterFailure> apply(const HostInputRouteIntent& intent,
                                                                                ContinuousInstant now);
    bool renewalIsDrained(const LeaseFenceIdentity& fence, std::uint64_t holdResourceGeneration) const;
    bool completeReturnDrainIfPossible();
    std::expected<void, HostInputRouterFailure> adoptPanicGuard(const PanicTrigger& trigger);
    std::expected<void, HostInputRouterFailure> adoptConsumeOnlyGuard(std::uint64_t resourceGeneration,
                                                                      std::optional<LeaseFenceIdentity> fence);
    std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> beginPhysicalInputBaseline(
        std::uint64_t tapGeneration);
    std::expected<void, HostInputRouterFailure> installPhysicalInputBaseline(const PhysicalInputBaseline& baseline);

    const std::shared_ptr<HostInputRouter>& router() const { return router_; }
    const std::optional<HostRouteDrainBarrier>& renewalBarrier() const { return renewalBarrier_; }
    const std::optional<LeaseFenceIdentity>& renewalFence() const { return renewalFence_; }
    const std::optional<HostRouteDrainBarrier>& returnBarrier() const { return returnBarrier_; }
    const std::optional<HostRoutePermit>& stagedInitialPermit() const { return stagedInitialPermit_; }

private:
    std::expected<HostInputRouteCoordinatorEffect, HostInputRouterFailure> installInitial(const HostRoutePermit& permit);
    std::expected<HostInputRouteCoordinatorEffect, HostInputRouterFailure> beginRenewalHold(const HostRoutePermit& permit);
    std::expected<HostInputRouteCoordinatorEffect, HostInputRouterFailure> commitRenewal(const HostRoutePermit& permit,
                                                                                        ContinuousInstant now);
    std::expected<HostInputRouteCoordinatorEffect, HostInputRouterFailure> beginReturnQuarantine(
        const HostRoutePermit& permit);
    std::expected<HostInputRouteCoordinatorEffect, HostInputRouterFailure> beginReturnConsumeOnly(
        std::uint64_t resourceGeneration, const std::optional<LeaseFenceIdentity>& fence);
    std::expected<HostInputRouteCoordinatorEffect, HostInputRouterFailure> settleHost(
        std::uint64_t resourceGeneration, const HostReturnSettlementProof& proof);

    std::shared_ptr<HostInputRouter> router_;
    std::optional<HostRouteDrainBarrier> renewalBarrier_;
    std::optional<LeaseFenceIdentity> renewalFence_;
    std::optional<HostRouteDrainBarrier> returnBarrier_;
    std::optional<HostRoutePermit> stagedInitialPermit_;
};

}  // namespace veltrin
