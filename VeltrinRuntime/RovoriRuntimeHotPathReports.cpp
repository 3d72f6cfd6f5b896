#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <variant>

#include "Toolkit/RateLimitedLog.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"
#include "VeltrinRuntime/Input/PanicShortcut.hpp"

// The input hot path's four reports, each handled on the main executor after a hop from the
// hot path's own threads. A report may arrive after its input session ended, so each handler
// first checks that it still belongs to the current session; the router's mutex is taken only
// to read a projection and is released before the control plane is called.

namespace veltrin {

namespace {

// How long a confirmed motion lane counts as evidence for routing to the satellite.
constexpr std::uint64_t hotPathReportsMotionProofLifetimeMs = 350;

}  // namespace

bool RovoriRuntimeCore::isCurrentInputSession(const SessionID& sessionID) const {
    return inputSessionContext && inputSessionContext->sessionID() == sessionID;
}

HostRouterSafetyProjection RovoriRuntimeCore::currentRouterProjection() const {
    if (inputHotPath && hostInputRouter) return hostInputRouter->safetyProjection();
    // Without a hot path: what a fresh router at resource generation 1 would show.
    return HostInputRouter(1, PanicShortcut::recommended()).safetyProjection();
}

void RovoriRuntimeCore::applyCurrentInputSessionOutputs(const InputControlPlane::Outputs& outputs) {
    // Read before the call: the outputs may end the session and move both generations.
    const std::optional<std::uint64_t> linkGeneration = inputSessionLinkGeneration;
    const std::uint64_t generation = inputGeneration;
    applyInputControlOutputs(outputs, linkGeneration, generation);
}

void RovoriRuntimeCore::handleInputHotPathFailure(const RuntimeInputHotPathFailure& failure) {
    using Failure = RuntimeInputHotPathFailure;
    if (const auto* panic = std::get_if<Failure::Panic>(&failure.value)) {
        const bool ofThisSession = !panic->sessionID || isCurrentInputSession(*panic->sessionID);
        if (ofThisSession && inputSessionLinkGeneration) {
            handleHotPathPanic(panic->sessionID, panic->trigger);
        } else {
            latchPanicOfEndedSession();
        }
        return;
    }
    const std::optional<SessionID> sessionID = failure.sessionID();
    if (!sessionID || !isCurrentInputSession(*sessionID)) return;

    switch (failure.kind()) {
        case Failure::Case::reliableSend:
            // The link refuses reliable input when its control lane is ending, and the link's end
            // closes the session; while it holds, input comes home and control asks again.
            if (role == RuntimeRole::host && inputSessionIsUsable()) {
                returnInputHomeForLateness(SafetyReason::network, "the link refused reliable input");
                return;
            }
            closeInputControlPlane(SafetyReason::network, "the link refused reliable input");
            return;
        case Failure::Case::motionSend:
            // The motion lane lost or refused a snapshot or a fence change while the link holds:
            // a lane that re-offers itself, a fence that moved under a late snapshot. Input comes
            // home and automatic control asks again once the lane confirms again.
            if (role == RuntimeRole::host && inputSessionIsUsable()) {
                returnInputHomeForLateness(SafetyReason::network, "the motion lane refused a snapshot or its fence");
                return;
            }
            closeInputControlPlane(SafetyReason::network, "the motion lane refused a snapshot or its fence");
            return;
        case Failure::Case::reliableReceive:
        case Failure::Case::motionReceive:
            // Input still on its way when the satellite's lease ends is refused by the helper,
            // which releases everything as it closes: no fault of the helper's. Keys and buttons
            // in it reached neither computer, which a person's report must be able to show.
            // The helper's lease may run out before this late main thread saw it end: the plane's
            // own timers close the epoch first.
            if (role == RuntimeRole::satellite && inputControlPlane.satelliteEpochIsOpen()) {
                applyCurrentInputSessionOutputs(inputControlPlane.tick(deps.continuousClock()));
                if (!isCurrentInputSession(*sessionID)) return;
            }
            if (role == RuntimeRole::satellite && !inputControlPlane.satelliteEpochIsOpen()) {
                if (failure.kind() == Failure::Case::reliableReceive) {
                    inputLog().write("input: the helper refused keys or buttons that came after the lease ended",
                                     "they reached neither computer");
                }
                return;
            }
            // Refused because the helper's lease had run out before this plane saw it end (a
            // renewal it was told of late): the epoch ends as a lapse would, and the session
            // stays for the next grant. Any other refusal is the helper's fault.
            if (role == RuntimeRole::satellite && failure.refusedLate() && inputSessionIsUsable()) {
                returnInputHomeForLateness(SafetyReason::helper,
                                           failure.kind() == Failure::Case::reliableReceive
                                               ? "the helper's lease ran out before keys or buttons came: they "
                                                 "reached neither computer"
                                               : "the helper's lease ran out before motion came");
                return;
            }
            closeInputControlPlane(SafetyReason::helper, failure.kind() == Failure::Case::reliableReceive
                                                             ? "the helper refused keys or buttons"
                                                             : "the helper refused motion");
            return;
        case Failure::Case::injectorSessionBinding:
            // The helper takes a session only while it holds nothing: the lease of the session
            // before may still be closing, its keys being released, on a busy machine for a while.
            // The session stays: the input tick's next consultation of the helper binds it, and
            // an arm binds it first in any case (a refusal then fails only that arm).
            inputLog().write("input: the helper did not take this session yet",
                             "it is asked again at the next check; " + inputSessionLogText());
            return;
        case Failure::Case::routeCoordinator:
            // An order the router refused because a lapse already latched its abort (the permit
            // ran out, or its queue overflowed while this thread was late): the router's evidence
            // brings input home for the lease, and the plane settles it.
            if (role == RuntimeRole::host && inputHotPath && hostInputRouter) {
                const HostRouterSafetyProjection projection = currentRouterProjection();
                if (projection.abort) {
                    inputLog().write("input: a route order refused after a lapse",
                                     "input comes home and settles; " + inputSessionLogText());
                    handleHostRouterProjection(*sessionID, projection);
                    return;
                }
            }
            inputLog().write("input: the hot path failed", "the router refused a route order");
            closeInputControlPlane(SafetyReason::protocolViolation, "the router refused a route order");
            return;
        case Failure::Case::unsupportedReliableOperation:
            inputLog().write("input: the hot path failed", "an input the link cannot carry reliably");
            closeInputControlPlane(SafetyReason::protocolViolation, "an input the link cannot carry reliably");
            return;
        case Failure::Case::reliablePathClosed: {
            const auto& closed = std::get<Failure::ReliablePathClosed>(failure.value);
            if (closed.projection) handleHostRouterProjection(*sessionID, *closed.projection);
            closeInputControlPlane(SafetyReason::network, "the link's reliable path closed");
            return;
        }
        case Failure::Case::eventTap: {
            // The tap is gone: nothing it vouched for holds any more. The plane decides what
            // follows from the evidence; the session stays open here. The emergency's own
            // reason only tells automatic control a stall from a fault.
            const auto& tap = std::get<Failure::EventTap>(failure.value);
            hostTapLostToFault = tap.reason != EventTapEmergencyReason::disabledByTimeout &&
                                 tap.reason != EventTapEmergencyReason::unexpectedRunLoopExit;
            hostInputCapabilityEvidence = HostInputCapabilityEvidence{*sessionID, false, false, false, false, false,
                                                                      std::nullopt};
            handleHostRouterProjection(*sessionID, tap.projection);
            return;
        }
        case Failure::Case::panic:
            return;
    }
}

void RovoriRuntimeCore::handleHotPathPanic(const std::optional<SessionID>& sessionID, const PanicTrigger& trigger) {
    if (!inputSessionLinkGeneration) return;
    inputPanicLatched = true;
    const bool routerAvailable = sessionID && inputHotPath;
    if (routerAvailable) handleHostRouterProjection(*sessionID, currentRouterProjection());
    const ContinuousInstant now = deps.continuousClock();
    applyCurrentInputSessionOutputs(inputControlPlane.panic(trigger, now));
    // The plane then sees the router as the panic left it.
    if (routerAvailable && inputHotPath) handleHostRouterProjection(*sessionID, currentRouterProjection());
}

void RovoriRuntimeCore::latchPanicOfEndedSession() {
    // The router keeps the guard that panic installed until someone settles it: the latch
    // carries it to the session that is open now, or to the next one.
    if (role != RuntimeRole::host || !inputHotPath) return;
    inputPanicLatched = true;
    if (inputSessionLinkGeneration && inputSessionContext && !inputClosing) {
        const LinkSessionContext context = *inputSessionContext;
        const std::shared_ptr<RuntimeInputHotPath> hotPath = inputHotPath;
        if (!applyPanicLatch(context, *inputSessionLinkGeneration, hotPath)) {
            closeInputControlPlane(SafetyReason::panic, "the panic guard could not be installed");
        }
    }
    publishSnapshot();
}

void RovoriRuntimeCore::handleHostRenewalDrained(const SessionID& sessionID, const LeaseFenceIdentity& fence,
                                             std::uint64_t holdResourceGeneration) {
    if (!isCurrentInputSession(sessionID)) return;
    if (!inputSessionLinkGeneration || *inputSessionLinkGeneration != acceptedLinkGeneration) return;
    if (inputClosing) return;
    const ContinuousInstant now = deps.continuousClock();
    traceLeaseStep("drained");
    applyCurrentInputSessionOutputs(inputControlPlane.completeRenewalDrain(fence, holdResourceGeneration, now));
}

void RovoriRuntimeCore::handleHostRouterProjection(const SessionID& sessionID,
                                               const HostRouterSafetyProjection& projection) {
    if (!isCurrentInputSession(sessionID)) return;
    if (!hostInputCapabilityEvidence || hostInputCapabilityEvidence->sessionID != sessionID) return;
    if (!inputSessionLinkGeneration) return;
    // The tap is asked anew; the stored evidence's own answer may be old.
    const bool tapActive = inputHotPath && inputHotPath->hostTapIsRunning(sessionID);
    const HostInputCapabilityEvidence& stored = *hostInputCapabilityEvidence;
    const HostInputControlEvidence evidence(projection, tapActive, stored.captureVerified, stored.postPermission,
                                            stored.secureInputInactive, stored.hostUnlocked, stored.motionProof);
    const ContinuousInstant now = deps.continuousClock();
    observeHostEvidence(evidence, now);
}

void RovoriRuntimeCore::observeHostEvidence(const HostInputControlEvidence& evidence, ContinuousInstant now) {
    if (evidence.routerAbort && evidence.routerAbort->reason == HostRouterAbortReason::permitExpired) {
        traceLeaseStep("route permit ran out");
    }
    applyCurrentInputSessionOutputs(inputControlPlane.observeHostEvidence(evidence, now));
}

void RovoriRuntimeCore::observeCurrentHostRouter() {
    if (role != RuntimeRole::host || !inputHotPath || !hostInputRouter || !inputSessionContext) return;
    handleHostRouterProjection(inputSessionContext->sessionID(), currentRouterProjection());
}

void RovoriRuntimeCore::handleMotionLaneStatus(const MotionLaneStatus& status, ContinuousInstant receivedAt) {
    const ContinuousInstant now = deps.continuousClock();
    if (receivedAt > now) return;

    const bool current = isCurrentInputSession(status.sessionID);
    const bool pending = pendingInputSession && pendingInputSession->context.sessionID() == status.sessionID;
    if ((current || pending) && !(lastMotionLaneStatus && lastMotionLaneStatus->receivedAt > receivedAt)) {
        lastMotionLaneStatus = ReceivedMotionLaneStatus{status, receivedAt};
    }
    if (!current || !inputSessionLinkGeneration) return;

    if (role == RuntimeRole::satellite) {
        // The satellite's lane feeds its readiness, never host evidence.
        const LinkSessionContext context = *inputSessionContext;
        if (const auto observation = makeSatelliteReadinessObservation(context, now)) {
            applyCurrentInputSessionOutputs(inputControlPlane.observeSatelliteReadiness(*observation, now));
        }
        return;
    }

    const HostRouterSafetyProjection projection = currentRouterProjection();
    std::optional<MotionRouteProof> motionProof;
    if (status.active && status.proof) {
        if (const auto expiresAt = receivedAt.advanced(hotPathReportsMotionProofLifetimeMs)) {
            // A refused proof (a zero sequence or resource generation) is no error: the
            // evidence simply carries none.
            auto made = MotionRouteProof::make(status.sessionID, status.proof->offerSequence.rawValue(),
                                               status.proof->creditSequence.rawValue(),
                                               status.proof->probeSequence.rawValue(), *expiresAt,
                                               projection.resourceGeneration);
            if (made) motionProof = *made;
        }
    }

    bool postPermission = false;
    bool captureVerified = false;
    if (const HostInputPermissionState* permissions = inputPermissionState.hostState()) {
        if (permissions->postEvent.isGranted()) {
            postPermission = true;
            captureVerified = permissions->captureSuppression.isGranted();
        } else {
            captureVerified = hostInputCapabilityEvidence && hostInputCapabilityEvidence->sessionID == status.sessionID &&
                              hostInputCapabilityEvidence->captureVerified;
        }
    }
    const bool tapActive = inputHotPath && inputHotPath->hostTapIsRunning(status.sessionID);
    const bool secureInputInactive = !secureInputActive();
    const bool hostUnlocked = !selfLocked;
    hostInputCapabilityEvidence = HostInputCapabilityEvidence{status.sessionID, tapActive,       captureVerified,
                                                              postPermission,   secureInputInactive, hostUnlocked,
                                                              motionProof};
    const HostInputControlEvidence evidence(projection, tapActive, captureVerified, postPermission,
                                            secureInputInactive, hostUnlocked, motionProof);
    observeHostEvidence(evidence, now);
}

}  // namespace veltrin
