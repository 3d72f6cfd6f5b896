#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {

namespace {

constexpr double rovoriRuntimeInputTickMilliseconds = 250;

PeerRole rovoriRuntimePeerRole(RuntimeRole role) {
    return role == RuntimeRole::host ? PeerRole::host : PeerRole::satellite;
}

}  // namespace

// ---- Eligibility ----

bool RovoriRuntimeCore::inputControlIsEnabled() const {
    if (inputDowngradeInFlight) return false;
    const auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode_.value);
    if (!measuring || !activeConfig || !(*activeConfig == measuring->config)) return false;
    return activeConfig->inputMode == InputMode::control;
}

ManualInputControlError RovoriRuntimeCore::inputControlUnavailableError() const {
    if (failedInputDowngrade && activeConfig && activeConfig->inputMode == InputMode::control) {
        return *failedInputDowngrade;
    }
    return ManualInputControlError::controlUnavailable;
}

void RovoriRuntimeCore::clearFailedInputDowngrade() {
    if (!failedInputDowngrade) return;
    failedInputDowngrade.reset();
    failedInputDowngradeFrom.reset();
    inputDowngradeInFlight = false;
}

bool RovoriRuntimeCore::inputSessionIsStructurallyEligible(const LinkSessionContext& context,
                                                       std::uint64_t linkGeneration) const {
    if (!deps.controlActivationEnabled || linkGeneration != acceptedLinkGeneration) return false;
    if (!context.capabilities().contains(LinkCapabilities::inputV1)) return false;
    if (context.localRole() != rovoriRuntimePeerRole(role)) return false;
    const std::optional<PeerID> authoritative = currentAuthoritativeRemotePeerID();
    return authoritative && *authoritative == context.remotePeerID();
}

bool RovoriRuntimeCore::inputSessionIsEligible(const LinkSessionContext& context, std::uint64_t linkGeneration) const {
    return inputSessionIsStructurallyEligible(context, linkGeneration) && inputControlIsEnabled();
}

void RovoriRuntimeCore::advanceSatelliteEvidenceSequence() {
    if (activeSatelliteEvidenceOperationSequence == std::numeric_limits<std::uint64_t>::max()) {
        activeSatelliteEvidenceOperationSequence = 1;
    } else {
        ++activeSatelliteEvidenceOperationSequence;
    }
    activeSatelliteEvidenceOperation.reset();
}

// ---- Intake, staging, activation ----

void RovoriRuntimeCore::handleInputSessionContext(const LinkSessionContext& context, std::uint64_t linkGeneration) {
    const SessionID& sessionID = context.sessionID();
    if (inputSessionContext && inputSessionContext->sessionID() == sessionID) return;
    if (pendingInputSession && pendingInputSession->context.sessionID() == sessionID) return;
    if (retiredInputSessionIDs.contains(sessionID)) return;
    if (!inputSessionIsStructurallyEligible(context, linkGeneration)) {
        // On the accepted link while this mode names no peer yet: a first pairing's handshake
        // wrote the peer to the stores, and the refresh after link-up reads it back only after
        // the session arrived (both link ends report the session just before the link up). It
        // waits as the pending session, started by nothing before it is eligible, and the
        // refresh takes it up or retires it.
        const bool awaitsItsPeer = deps.controlActivationEnabled && !currentAuthoritativeRemotePeerID() &&
                                   linkGeneration == acceptedLinkGeneration &&
                                   context.capabilities().contains(LinkCapabilities::inputV1) &&
                                   context.localRole() == rovoriRuntimePeerRole(role);
        if (!awaitsItsPeer) {
            retiredInputSessionIDs.insert(sessionID);
            return;
        }
        if (pendingInputSession && pendingInputSession->context.sessionID() != sessionID) {
            const SessionID displaced = pendingInputSession->context.sessionID();
            endPreparationReadiness(displaced);
            retiredInputSessionIDs.insert(displaced);
        }
        pendingInputSession = PendingInputSession{context, linkGeneration};
        return;
    }
    automaticInputControlState = AutomaticInputControlState::off;
    if (deps.controlPreparationEvidence) deps.controlPreparationEvidence->beginSession(sessionID);
    if (!inputClosing) {
        // Begins ending a previous input session; without one this changes nothing.
        closeInputControlPlane(SafetyReason::network, "a new input session replaces it");
        if (!inputClosing && inputSessionIsEligible(context, linkGeneration)) {
            startInputSession(context, linkGeneration);
            return;
        }
    }
    stagePendingInputSession(context, linkGeneration);
    beginPreparationReadinessIfNeeded(context, linkGeneration);
}

void RovoriRuntimeCore::stagePendingInputSession(const LinkSessionContext& context, std::uint64_t linkGeneration) {
    const SessionID& sessionID = context.sessionID();
    if (linkGeneration != acceptedLinkGeneration) return;
    if (!inputSessionIsStructurallyEligible(context, linkGeneration)) return;
    if (inputSessionContext && inputSessionContext->sessionID() == sessionID) return;
    if (retiredInputSessionIDs.contains(sessionID)) return;
    if (inputSessionLinkGeneration && linkGeneration < *inputSessionLinkGeneration) return;
    if (pendingInputSession && pendingInputSession->context.sessionID() != sessionID) {
        const SessionID displaced = pendingInputSession->context.sessionID();
        endPreparationReadiness(displaced);
        retiredInputSessionIDs.insert(displaced);
    }
    pendingInputSession = PendingInputSession{context, linkGeneration};
    schedulePendingSatelliteSessionRetry();
}

void RovoriRuntimeCore::activatePendingInputSessionIfEligible() {
    if (!pendingInputSession) return;
    const PendingInputSession pending = *pendingInputSession;
    if (!inputSessionIsStructurallyEligible(pending.context, pending.linkGeneration)) {
        pendingInputSession.reset();
        retiredInputSessionIDs.insert(pending.context.sessionID());
        return;
    }
    if (!inputControlIsEnabled()) return;
    pendingInputSession.reset();
    startInputSession(pending.context, pending.linkGeneration);
}

// ---- Start ----

void RovoriRuntimeCore::startInputSession(const LinkSessionContext& context, std::uint64_t linkGeneration) {
    // The lease's renewals, commits and deadlines run on this thread, among the window's work.
    mainThreadPriority->askForThisThread("the lease's clock");
    automaticInputControlState = AutomaticInputControlState::off;
    advanceSatelliteEvidenceSequence();
    const ContinuousInstant now = deps.continuousClock();

    const bool satellite = context.localRole() == PeerRole::satellite;
    std::optional<SatelliteReadinessObservation> observation;
    if (satellite) {
        observation = makeSatelliteReadinessObservation(context, now);
        if (!observation) {
            // Retried while it waits, and each time the pending session is activated.
            pendingInputSession = PendingInputSession{context, linkGeneration};
            schedulePendingSatelliteSessionRetry();
            return;
        }
    }

    std::optional<ReadinessSequence> preparationSequence;
    if (preparationCutoverSequence && preparationCutoverSequence->sessionID == context.sessionID()) {
        preparationSequence = preparationCutoverSequence->sequence;
        preparationCutoverSequence.reset();
    } else {
        preparationSequence = endPreparationReadiness(context.sessionID());
    }

    inputAuthorityJournalAccepting = true;
    ++inputGeneration;
    const std::uint64_t generation = inputGeneration;
    inputSessionLinkGeneration = linkGeneration;
    inputSessionContext = context;
    hostInputCapabilityEvidence.reset();
    hostTapLostToFault = false;
    // A new session's arms count only once its own plane accepts them.
    latestAcceptedSatelliteArm.reset();

    if (inputHotPath) {
        RuntimeInputHotPath::HostSender hostSender;
        RuntimeInputHotPath::MotionSender motionSender;
        RuntimeInputHotPath::MotionFenceSetter fenceSetter;
        if (!satellite && listener) {
            std::weak_ptr<ReportListening> weakListener = listener;
            hostSender = [weakListener](const ReliableInputControl& item, RuntimeInputHotPath::SendCompletion done) {
                if (auto link = weakListener.lock()) {
                    link->sendReliableInput(item, std::move(done));
                } else if (done) {
                    done(false);
                }
            };
            motionSender = [weakListener](const MotionSnapshot& snapshot, RuntimeInputHotPath::SendCompletion done) {
                if (auto link = weakListener.lock()) {
                    link->sendMotionSnapshot(snapshot, std::move(done));
                } else if (done) {
                    done(false);
                }
            };
            fenceSetter = [weakListener](const std::optional<LeaseFenceIdentity>& fence,
                                         RuntimeInputHotPath::SendCompletion done) {
                if (auto link = weakListener.lock()) {
                    link->setMotionAuthorityFence(fence, std::move(done));
                } else if (done) {
                    done(false);
                }
            };
        } else if (satellite && dialer) {
            std::weak_ptr<ReportDialing> weakDialer = dialer;
            fenceSetter = [weakDialer](const std::optional<LeaseFenceIdentity>& fence,
                                       RuntimeInputHotPath::SendCompletion done) {
                if (auto link = weakDialer.lock()) {
                    link->setMotionAuthorityFence(fence, std::move(done));
                } else if (done) {
                    done(false);
                }
            };
        }
        inputHotPath->activate(context, std::move(hostSender), std::move(motionSender), std::move(fenceSetter));
    }

    if (satellite) (void)inputControlPlane.observeSatelliteReadiness(*observation, now);
    applyInputControlOutputs(inputControlPlane.startSession(context, preparationSequence, now), linkGeneration,
                             generation);

    if (!satellite) applyPanicLatchToNewHostSession(context, linkGeneration, generation);

    if (inputSessionLinkGeneration != linkGeneration) return;
    if (inputGeneration == generation && inputRuntimeState.mode == InputMode::control) {
        scheduleInputTickIfNeeded(linkGeneration, generation);
        return;
    }
    if (inputHotPath) inputHotPath->deactivate(context.sessionID());
    resetInputControlToHost(true, false);
}

// ---- Control messages ----

void RovoriRuntimeCore::handleInputControl(const ControlMessage& message, ContinuousInstant receivedAt,
                                       std::uint64_t linkGeneration) {
    if (inputSessionLinkGeneration != linkGeneration) return;
    if (!inputClosing && !inputSuspended) {
        if (!inputControlIsEnabled() || linkGeneration != acceptedLinkGeneration) return;
    }
    const std::uint64_t generation = inputGeneration;
    const ContinuousInstant now = deps.continuousClock();
    traceLeaseMessage(message, false, receivedAt);
    // The satellite's close says what its helper posted: keys it never did go home before the
    // plane may settle the host.
    if (const auto* revoked = message.get<LeaseRevoked>(); revoked && role == RuntimeRole::host && inputHotPath) {
        if (const std::size_t late = inputHotPath->accountForSatellite(*revoked); late > 0) {
            inputLog().write("input: the satellite's account came after input settled home",
                             std::to_string(late) + " keys and releases it never posted went to this computer; " +
                                 inputSessionLogText());
        }
    }
    applyInputControlOutputs(inputControlPlane.receive(message, receivedAt, now), linkGeneration, generation);
}

// ---- Input tick ----

void RovoriRuntimeCore::scheduleInputTickIfNeeded(std::uint64_t linkGeneration, std::uint64_t generation) {
    if (inputTickToken || !deps.scheduler) return;
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    inputTickToken = deps.scheduler->scheduleRepeating(rovoriRuntimeInputTickMilliseconds,
                                                       [weakSelf, linkGeneration, generation] {
                                                           if (auto self = weakSelf.lock()) {
                                                               self->inputTick(linkGeneration, generation);
                                                           }
                                                       });
}

// The plane runs its timers only when something reaches it, and the input tick may come a
// whole period after a renewal is due: a late renewal lets the router's permit expire
// under the person's typing. The host's plane is woken when its renewal is due.
void RovoriRuntimeCore::scheduleHostRenewalWake(std::uint64_t linkGeneration, std::uint64_t generation) {
    if (role != RuntimeRole::host || !deps.scheduler) return;
    const std::optional<ContinuousInstant> due = inputControlPlane.hostRenewalDueAt();
    if (due == hostRenewalWakeAt) return;
    cancelHostRenewalWake();
    // A due the plane left in place after the wake served it waits for the input tick: waking
    // again at once would spin the main executor.
    if (!due || due == hostRenewalWakeServedAt) return;
    hostRenewalWakeAt = due;
    const ContinuousInstant now = deps.continuousClock();
    const double delayMs =
        *due > now ? std::ceil(static_cast<double>(due->nanoseconds - now.nanoseconds) / 1'000'000.0) : 0.0;
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    hostRenewalWakeToken = deps.scheduler->scheduleOnce(delayMs, [weakSelf, linkGeneration, generation] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->hostRenewalWakeToken.reset();
        self->hostRenewalWakeServedAt = std::exchange(self->hostRenewalWakeAt, std::nullopt);
        if (self->inputGeneration != generation || self->inputSessionLinkGeneration != linkGeneration) return;
        self->applyInputControlOutputs(self->inputControlPlane.tick(self->deps.continuousClock()), linkGeneration,
                                       generation);
    });
}

void RovoriRuntimeCore::cancelHostRenewalWake() {
    if (hostRenewalWakeToken) hostRenewalWakeToken->cancel();
    hostRenewalWakeToken.reset();
    hostRenewalWakeAt.reset();
}

void RovoriRuntimeCore::inputTick(std::uint64_t linkGeneration, std::uint64_t generation) {
    const auto current = [&] { return inputGeneration == generation && inputSessionLinkGeneration == linkGeneration; };
    if (!current()) return;
    // A demotion (a raised thread ran past its bound) is noticed here; the raised threads ask
    // again at their next lease or key work. This thread, which renews the lease, keeps an
    // interactive priority that is never taken back.
    leaseThreadPriority->noticeDemotions();
    mainThreadPriority->askForThisThread("the lease's clock");
    if (!inputClosing && !inputSuspended) {
        if (!inputControlIsEnabled() || linkGeneration != acceptedLinkGeneration) return;
    }
    const ContinuousInstant now = deps.continuousClock();
    if (role == RuntimeRole::host) {
        refreshCurrentHostVolatileInputEvidence(std::nullopt);
        consultActiveHostPermissionEvidence(linkGeneration, generation);
        if (!current()) return;
    } else if (inputSessionContext) {
        const LinkSessionContext context = *inputSessionContext;
        if (auto observation = makeSatelliteReadinessObservation(context, now)) {
            applyInputControlOutputs(inputControlPlane.observeSatelliteReadiness(*observation, now), linkGeneration,
                                     generation);
        }
        if (!current()) return;
    }
    applyInputControlOutputs(inputControlPlane.tick(now), linkGeneration, generation);
    if (role == RuntimeRole::satellite) consultActiveSatellitePermissionEvidence(linkGeneration, generation);
}

// ---- Close and reset ----

RateLimitedLog& RovoriRuntimeCore::inputLog() const {
    return deps.log ? *deps.log : RateLimitedLog::standardError();
}

std::string RovoriRuntimeCore::inputSessionLogText() const {
    if (!inputSessionContext) return "no input session";
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "session ";
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t byte = inputSessionContext->sessionID().bytes()[i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text + " with the " + (role == RuntimeRole::host ? "satellite " : "host ") +
           inputSessionContext->remotePeerID().description();
}

void RovoriRuntimeCore::closeInputControlPlane(SafetyReason reason, std::string_view check) {
    if (automaticInputControlState == AutomaticInputControlState::arming ||
        automaticInputControlState == AutomaticInputControlState::active) {
        if (reason == SafetyReason::userRequest) {
            automaticInputControlState = AutomaticInputControlState::off;
        } else {
            automaticInputControlState = AutomaticInputControlState::paused;
            inputLog().write("input: automatic control paused",
                             std::string(description(reason)) + ": the input session closed (" + std::string(check) +
                                 "); it resumes when the person turns it on again");
        }
    }
    if (!inputSessionLinkGeneration) return;
    inputLog().write("input: control session closed",
                     std::string(description(reason)) + ": " + std::string(check) + "; " + inputSessionLogText());
    advanceSatelliteEvidenceSequence();
    const std::uint64_t linkGeneration = *inputSessionLinkGeneration;
    const std::uint64_t generation = inputGeneration;
    inputClosing = true;
    applyInputControlOutputs(inputControlPlane.closeSession(reason, deps.continuousClock()), linkGeneration,
                             generation);
    if (inputGeneration == generation && inputSessionLinkGeneration == linkGeneration) {
        scheduleInputTickIfNeeded(linkGeneration, generation);
    }
}

void RovoriRuntimeCore::returnInputHomeForLateness(SafetyReason reason, std::string_view why) {
    inputLog().write("input: input returned home, the session kept",
                     std::string(description(reason)) + ": " + std::string(why) + "; " + inputSessionLogText());
    // The satellite gives input back by ending its epoch, as a lapse would.
    const ContinuousInstant now = deps.continuousClock();
    applyCurrentInputSessionOutputs(role == RuntimeRole::host ? inputControlPlane.failBackToHost(reason, now)
                                                              : inputControlPlane.endSatelliteEpoch(now));
}

void RovoriRuntimeCore::handleRefusedControlMessage() {
    // A link that is ending refuses every message, and its end closes the session; one that
    // holds refused this message only: input comes home and control asks again.
    if (inputSessionIsUsable()) {
        returnInputHomeForLateness(SafetyReason::network, "the link refused a control message");
        return;
    }
    closeInputControlPlane(SafetyReason::network, "the link refused a control message");
}

void RovoriRuntimeCore::resetInputControlToHost(bool publish, bool preservePendingSession) {
    advanceSatelliteEvidenceSequence();
    if (inputTickToken) inputTickToken->cancel();
    inputTickToken.reset();
    cancelHostRenewalWake();
    inputClosing = false;
    inputSuspended = false;
    inputSessionLinkGeneration.reset();
    hostInputCapabilityEvidence.reset();
    hostTapLostToFault = false;
    latestAcceptedSatelliteArm.reset();
    // Whatever park is in force is undone; a cursor that cannot be restored stays as it is.
    if (cursorCoordinator) (void)cursorCoordinator->cleanup();
    std::optional<SessionID> sessionID;
    if (inputSessionContext) sessionID = inputSessionContext->sessionID();
    if (inputHotPath) inputHotPath->deactivate(sessionID);
    if (sessionID) retiredInputSessionIDs.insert(*sessionID);
    inputSessionContext.reset();
    if (!preservePendingSession) {
        if (pendingInputSession) {
            const SessionID pendingID = pendingInputSession->context.sessionID();
            endPreparationReadiness(pendingID);
            retiredInputSessionIDs.insert(pendingID);
        }
        pendingInputSession.reset();
        preparationCutoverSequence.reset();
    }
    ++inputGeneration;
    InputRuntimeState inactive = inactiveInputRuntimeState();
    const bool changed = !(inactive == inputRuntimeState);
    // No journal entry for this change.
    inputAuthorityJournal = InputAuthorityJournalTracker(inactive);
    inputRuntimeState = std::move(inactive);
    std::vector<std::function<void()>> waiters;
    waiters.swap(inputSettlementWaiters);
    for (auto& waiter : waiters) {
        if (waiter) waiter();
    }
    if (publish && changed) publishSnapshot();
}

}  // namespace veltrin
