#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Toolkit/Support/RecordingThreadPriority.hpp"
#include "VeltrinRuntime/Input/InputControlPlaneHostRig.hpp"
#include "VeltrinRuntime/Support/CapturedRuntimeLog.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"

namespace veltrin::test_support {

// The satellite's motion lane, active under its first proof.
inline MotionLaneStatus satelliteLeaseLane(const SessionID& id) {
    const auto one = MotionLaneSequence::make(1).value();
    return MotionLaneStatus{id, true, MotionLaneProof{id, one, one, one}};
}

// A satellite runtime with a real injector client (over a helper that answers every request)
// and its real hot path, leased by a host control plane that the test drives over the in-memory
// link: the host's messages reach the satellite as link events, the satellite's reach the host
// plane; the host's router and its evidence are faked as in the plane's own tests.
struct RovoriRuntimeSatelliteLeaseRig {
    using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;

    // Grants every ask, so nothing is written for it.
    std::shared_ptr<RecordingThreadPriority> threadPriority = [] {
        auto raiser = std::make_shared<RecordingThreadPriority>();
        raiser->grant();
        return raiser;
    }();
    // The satellite's lines, also on standard error.
    CapturedRuntimeLog log;
    RovoriRuntimeInputRig satellite{{.role = RuntimeRole::satellite,
                                     .injectorClient = true,
                                     .adjust = [raiser = threadPriority, log = log](RuntimeDependencies& deps) {
                                         deps.threadPriority = raiser;
                                         deps.log = log.makeLog();
                                     }}};
    InputControlPlane host{std::nullopt};
    std::deque<ControlMessage> toHost;
    std::deque<HostInputRouteIntent> routes;
    std::uint64_t routerGeneration = 1;
    std::vector<InputRuntimeState> hostStates;
    std::optional<SafetyReason> hostClosedWith;
    // The host's messages are lost on their way to the satellite.
    bool hostUnheard = false;

    RovoriRuntimeCore& r() { return satellite.runtime(); }
    ContinuousInstant now() { return satellite.now(); }

    RovoriRuntimeSatelliteLeaseRig() {
        satellite.link.listener()->setOnControlMessage(
            [this](const ControlMessage& message, double) { toHost.push_back(message); });
        satellite.connectHelper();
        satellite.satelliteEvidence->cached = grantedSatelliteEvidence(0);
        Access::permissions(r()) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(0));
        Access::permissionsObservedAt(r()) = now();
        Access::setMotionLane(r(), satelliteLeaseLane(test::session(1)), now());
        Access::start(r(), satellite.context(1), 1);
        const auto hostContext = test::must(LinkSessionContext::make(
            test::session(1), PeerRole::host, configuration_test::peerA(), LinkCapabilities::supportedMask));
        onHost(host.startSession(hostContext, std::nullopt, now()));
        report();
        pump();
    }

    HostInputControlEvidence evidence() {
        HostInputControlEvidence e;
        e.resourceGeneration = routerGeneration;
        e.ledgerNeutral = true;
        e.quarantineNeutral = true;
        e.tapActive = true;
        e.captureVerified = true;
        e.postPermission = true;
        e.secureInputInactive = true;
        e.hostUnlocked = true;
        e.motionProof = test::must(MotionRouteProof::make(test::session(1), 1, 1, 1, *now().advanced(400), 1));
        return e;
    }
    void report() { onHost(host.observeHostEvidence(evidence(), now())); }

    void onHost(const InputControlPlane::Outputs& outputs) {
        for (const auto& output : outputs) {
            if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
                if (!hostUnheard) satellite.harness.post(RuntimeEvent::control(send->message, now(), 1));
            } else if (const auto* route = output.get<InputControlPlaneOutput::HostRoute>()) {
                routes.push_back(route->intent);
            } else if (const auto* transition = output.get<InputControlPlaneOutput::Transition>()) {
                hostStates.push_back(transition->state);
            } else if (const auto* close = output.get<InputControlPlaneOutput::CloseLink>()) {
                hostClosedWith = close->reason;
            }
        }
    }

    void applyRoute(const HostInputRouteIntent& intent) {
        routerGeneration = test::routeGeneration(intent);
        report();
        onHost(host.completeHostRouteActivation(intent, true, now()));
        if (const auto* hold = std::get_if<HostInputRouteIntent::BeginRenewalHold>(&intent.value)) {
            onHost(host.completeRenewalDrain(hold->permit.fence(), hold->permit.resourceGeneration(), now()));
        }
    }

    void pump() {
        while (!routes.empty() || !toHost.empty()) {
            if (!routes.empty()) {
                const auto intent = routes.front();
                routes.pop_front();
                applyRoute(intent);
            } else {
                const auto message = toHost.front();
                toHost.pop_front();
                onHost(host.receive(message, now()));
            }
        }
    }

    // Both sides run for `milliseconds`; the satellite's motion lane stays fresh.
    void run(std::uint64_t milliseconds, std::uint64_t step = 10) {
        for (std::uint64_t done = 0; done < milliseconds; done += step) {
            Access::setMotionLane(r(), satelliteLeaseLane(test::session(1)), now());
            satellite.scheduler().advance(static_cast<double>(step));
            onHost(host.tick(now()));
            report();
            pump();
        }
    }

    std::vector<std::string> loggedLines() const { return log.lines(); }

    std::optional<LeaseOwner> hostOwner() const { return host.lastTransition()->effectiveOwner; }

    void acquire() {
        run(1'000);  // the host sees the satellite ready
        ASSERT_TRUE(host.lastTransition()->satelliteReadiness.canAcquire);
        onHost(host.requestOwner(LeaseOwner::satellite, now()));
        pump();
        run(1'000);
        ASSERT_EQ(hostOwner(), LeaseOwner::satellite) << "the lease never began";
        ASSERT_EQ(Access::inputRuntimeState(r()).effectiveOwner, LeaseOwner::satellite);
    }
    void giveBack() {
        onHost(host.requestOwner(LeaseOwner::host, now()));
        pump();
        run(1'000);
        ASSERT_EQ(hostOwner(), LeaseOwner::host);
        ASSERT_FALSE(satellite.injectorClient->snapshot().installedFence.has_value());
    }
    // Whether the host ever took input back on its own since `from`.
    bool failedBackSince(std::size_t from) const {
        for (std::size_t i = from; i < hostStates.size(); ++i) {
            const auto kind = hostStates[i].transferState.kind();
            if (kind == InputTransferState::Case::failingBackSatellite ||
                kind == InputTransferState::Case::emergencyFailback ||
                kind == InputTransferState::Case::revokingSatellite || hostStates[i].effectiveOwner != LeaseOwner::satellite) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace veltrin::test_support
