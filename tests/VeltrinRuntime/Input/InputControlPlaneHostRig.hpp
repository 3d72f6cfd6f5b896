#pragma once

// A host and a satellite input control plane joined as the runtime joins them: an
// in-memory link that can lose either direction, a manual clock in milliseconds, a fake
// host router that applies (or refuses) route orders and reports its evidence after each
// change, and a fake injector helper that confirms every arm and close.

#include <deque>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "InputControlPlaneHarness.hpp"
#include "VeltrinRuntime/Input/MotionRouteProof.hpp"

namespace veltrin {

inline void PrintTo(const InputTransferState& state, std::ostream* os) {
    *os << state.description();
    std::visit(
        [os](const auto& v) {
            if constexpr (requires { v.reason; }) *os << "(" << description(v.reason) << ")";
        },
        state.value);
}

}  // namespace veltrin

namespace veltrin::test {

inline std::string routeName(const HostInputRouteIntent& intent) {
    switch (intent.kind()) {
        case HostInputRouteIntent::Case::installInitial: return "installInitial";
        case HostInputRouteIntent::Case::beginRenewalHold: return "beginRenewalHold";
        case HostInputRouteIntent::Case::commitRenewal: return "commitRenewal";
        case HostInputRouteIntent::Case::beginReturnQuarantine: return "beginReturnQuarantine";
        case HostInputRouteIntent::Case::beginReturnConsumeOnly: return "beginReturnConsumeOnly";
        case HostInputRouteIntent::Case::settleHost: return "settleHost";
    }
    return "unknown";
}

inline std::uint64_t routeGeneration(const HostInputRouteIntent& intent) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            if constexpr (requires { v.permit; }) {
                return v.permit.resourceGeneration();
            } else {
                return v.resourceGeneration;
            }
        },
        intent.value);
}

inline const HostRoutePermit* routePermit(const HostInputRouteIntent& intent) {
    return std::visit(
        [](const auto& v) -> const HostRoutePermit* {
            if constexpr (requires { v.permit; }) {
                return &v.permit;
            } else {
                return nullptr;
            }
        },
        intent.value);
}

// The host's outputs as names: the route orders by their case, transitions left out.
inline std::vector<std::string> hostOrders(const InputControlPlane::Outputs& outputs) {
    std::vector<std::string> result;
    for (const auto& output : outputs) {
        if (const auto* route = output.get<InputControlPlaneOutput::HostRoute>()) {
            result.push_back("hostRoute(" + routeName(route->intent) + ")");
        } else if (output.kind() != InputControlPlaneOutput::Case::transition) {
            result.push_back(output.description());
        }
    }
    return result;
}

struct HostLeaseRig {
    InputControlPlane host{std::nullopt};
    InputControlPlane satellite{readyObservation()};
    std::uint64_t now = 0;
    std::uint8_t sessionFill = 1;

    // The link: each direction can be cut, and single kinds of message lost.
    bool toSatelliteUp = true;
    bool toHostUp = true;
    std::set<ControlMessage::Case> lostToHost;
    // While set, the satellite's messages wait, or the host's; they go on in order once it is cleared.
    bool holdToHost = false;
    bool holdToSatellite = false;
    // The helper's cleanup on every close.
    CleanupResult closeCleanup = CleanupResult::clean;

    // The router; while paused it leaves its orders queued. It reports a renewal hold
    // drained at once unless told not to.
    bool routerPaused = false;
    bool drainsHolds = true;
    std::uint64_t routerGeneration = 1;
    std::optional<LeaseFenceIdentity> routerFence;
    int refuseRoutes = 0;       // the next n route orders other than settlements are refused
    int refuseSettlements = 0;  // the next n settlements are refused
    bool quarantineNeutral = true;
    bool ledgerNeutral = true;
    // An abort the router latched; a settlement clears it.
    std::optional<HostRouterAbort> routerAbort;
    bool deferVoluntaryChange = false;
    std::int64_t callbackQueueCount = 0;
    bool tapActive = true;
    bool postPermission = true;
    bool secureInputInactive = true;
    bool hostUnlocked = true;
    bool motionLaneUp = true;
    // How long the motion proof of each report still counts.
    std::uint64_t motionProofLifetime = 400;
    // Evidence goes to the host after each router change and each step.
    bool reportEvidence = true;

    // What the host did, in order (route orders by case, transitions as "state(<case>)"), every
    // route order, every settlement result and the reason of its closeLink.
    std::vector<std::string> log;
    std::vector<HostInputRouteIntent> routes;
    std::vector<std::uint64_t> routedAt;
    std::vector<std::pair<HostInputRouteIntent, bool>> settlements;
    std::optional<SafetyReason> closedWith;
    std::optional<std::uint64_t> lastAcknowledgedAt;

    ContinuousInstant at() const { return ms(now); }

    HostInputControlEvidence evidence() const {
        HostInputControlEvidence e;
        e.resourceGeneration = routerGeneration;
        e.ledgerNeutral = ledgerNeutral;
        e.quarantineNeutral = quarantineNeutral;
        e.shouldDeferVoluntaryChange = deferVoluntaryChange;
        e.routerAbort = routerAbort;
        e.callbackQueueCount = callbackQueueCount;
        e.tapActive = tapActive;
        e.captureVerified = tapActive;
        e.postPermission = postPermission;
        e.secureInputInactive = secureInputInactive;
        e.hostUnlocked = hostUnlocked;
        if (motionLaneUp) {
            e.motionProof = must(MotionRouteProof::make(session(sessionFill), 1, 1, 1, ms(now + motionProofLifetime), 1));
        }
        return e;
    }

    InputRuntimeState hostState() const { return *host.lastTransition(); }
    InputTransferState transferState() const { return hostState().transferState; }

    void start() {
        onHost(host.startSession(linkContext(PeerRole::host, sessionFill), std::nullopt, at()));
        onSatellite(satellite.startSession(linkContext(PeerRole::satellite, sessionFill), std::nullopt, at()));
        report();
        pump();
    }

    void report() {
        if (reportEvidence) onHost(host.observeHostEvidence(evidence(), at()));
    }

    // Everything queued is carried out at the current instant.
    void pump() {
        if (!holdToHost) {
            for (auto& message : heldToHost) wire.emplace_back(true, std::move(message));
            heldToHost.clear();
        }
        if (!holdToSatellite) {
            for (auto& message : heldToSatellite) wire.emplace_back(false, std::move(message));
            heldToSatellite.clear();
        }
        // Like the runtime, the router carries out each order (and reports its evidence)
        // before the next message is taken.
        while (!wire.empty() || (!routeQueue.empty() && !routerPaused) || !helperQueue.empty()) {
            if (!routeQueue.empty() && !routerPaused) {
                const auto intent = routeQueue.front();
                routeQueue.pop_front();
                applyRoute(intent);
            } else if (!helperQueue.empty()) {
                const auto intent = helperQueue.front();
                helperQueue.pop_front();
                if (const auto* arm = std::get_if<SatelliteHelperIntent::Arm>(&intent.value)) {
                    onSatellite(satellite.completeSatelliteHelper(
                        SatelliteHelperCompletion::armed(arm->token, arm->fence, arm->expiresAt), at()));
                } else if (const auto* close = std::get_if<SatelliteHelperIntent::Close>(&intent.value)) {
                    onSatellite(satellite.completeSatelliteHelper(
                        SatelliteHelperCompletion::closed(close->token, closeCleanup), at()));
                }
            } else {
                auto [toHost, message] = wire.front();
                wire.pop_front();
                if (toHost) {
                    if (message.kind() == ControlMessage::Case::leaseAcknowledgement) lastAcknowledgedAt = now;
                    onHost(host.receive(message, at()));
                } else {
                    onSatellite(satellite.receive(message, at()));
                }
            }
        }
    }

    // The clock moves on by `milliseconds` in steps of at most `step`; both planes tick
    // and the router reports at every step.
    void advance(std::uint64_t milliseconds, std::uint64_t step = 10) {
        while (milliseconds > 0) {
            const auto by = std::min(step, milliseconds);
            now += by;
            milliseconds -= by;
            onHost(host.tick(at()));
            onSatellite(satellite.tick(at()));
            report();
            pump();
        }
    }

    // Runs `call` on the host at the current instant and carries out what follows.
    template <typename Call>
    InputControlPlane::Outputs onHostCall(Call call) {
        auto outputs = call(host, at());
        onHost(outputs);
        pump();
        return outputs;
    }

    // The router's panic trigger, as its hot path would raise it now.
    PanicTrigger panicTrigger() const { return PanicTrigger{at(), routerGeneration, routerFence}; }

    void onHost(const InputControlPlane::Outputs& outputs) {
        for (const auto& output : outputs) {
            if (const auto* transition = output.get<InputControlPlaneOutput::Transition>()) {
                log.push_back("state(" + std::string(transition->state.transferState.description()) + ")");
            } else {
                log.push_back(hostOrders({output}).front());
            }
            if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
                if (!toSatelliteUp) continue;
                if (holdToSatellite) {
                    heldToSatellite.push_back(send->message);
                } else {
                    wire.emplace_back(false, send->message);
                }
            } else if (const auto* route = output.get<InputControlPlaneOutput::HostRoute>()) {
                routes.push_back(route->intent);
                routedAt.push_back(now);
                routeQueue.push_back(route->intent);
            } else if (const auto* close = output.get<InputControlPlaneOutput::CloseLink>()) {
                closedWith = close->reason;
            }
        }
    }

    void onSatellite(const InputControlPlane::Outputs& outputs) {
        for (const auto& output : outputs) {
            if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
                if (!toHostUp || lostToHost.contains(send->message.kind())) continue;
                if (holdToHost) {
                    heldToHost.push_back(send->message);
                } else {
                    wire.emplace_back(true, send->message);
                }
            } else if (const auto* helper = output.get<InputControlPlaneOutput::SatelliteHelper>()) {
                helperQueue.push_back(helper->intent);
            }
        }
    }

    void applyRoute(const HostInputRouteIntent& intent) {
        const bool settlement = intent.kind() == HostInputRouteIntent::Case::settleHost;
        int& refusals = settlement ? refuseSettlements : refuseRoutes;
        const bool succeeded = refusals == 0;
        if (!succeeded) --refusals;
        if (succeeded) {
            routerGeneration = routeGeneration(intent);
            if (const auto* permit = routePermit(intent)) {
                routerFence = permit->fence();
            } else if (const auto* consume = std::get_if<HostInputRouteIntent::BeginReturnConsumeOnly>(&intent.value)) {
                routerFence = consume->fence;
            } else {
                routerFence.reset();
            }
            if (settlement) routerAbort.reset();
            report();
        }
        if (settlement) settlements.emplace_back(intent, succeeded);
        onHost(host.completeHostRouteActivation(intent, succeeded, at()));
        if (const auto* hold = std::get_if<HostInputRouteIntent::BeginRenewalHold>(&intent.value);
            hold && succeeded && drainsHolds) {
            onHost(host.completeRenewalDrain(hold->permit.fence(), hold->permit.resourceGeneration(), at()));
        }
    }

    // The satellite is given input and the lease is in force.
    void acquire() {
        onHostCall([](auto& p, auto t) { return p.requestOwner(LeaseOwner::satellite, t); });
    }

    std::size_t count(const std::string& name) const { return static_cast<std::size_t>(std::count(log.begin(), log.end(), name)); }

    // What waits on its way to the satellite while `holdToSatellite` holds it.
    const std::vector<ControlMessage>& waitingForTheSatellite() const { return heldToSatellite; }

private:
    std::deque<std::pair<bool, ControlMessage>> wire;
    std::deque<HostInputRouteIntent> routeQueue;
    std::vector<ControlMessage> heldToHost;
    std::vector<ControlMessage> heldToSatellite;
    std::deque<SatelliteHelperIntent> helperQueue;
};

}  // namespace veltrin::test
