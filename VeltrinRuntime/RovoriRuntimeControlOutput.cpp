#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {

namespace {

// What a readiness report said, for the line that pauses automatic control on it.
std::string readinessText(const InputReadinessProjection& readiness, ContinuousInstant now) {
    std::string text = "its report";
    if (readiness.sequence) text += " " + std::to_string(readiness.sequence->rawValue());
    if (readiness.receivedAt) {
        if (const auto age = now.elapsedMilliseconds(*readiness.receivedAt)) text += ", " + std::to_string(*age) + " ms old";
    }
    const std::pair<InputReadinessFlags, const char*> flags[] = {
        {InputReadinessFlags::helperReachable, "helper reachable"},
        {InputReadinessFlags::helperSignatureValid, "helper signature valid"},
        {InputReadinessFlags::accessibilityAllowed, "posting allowed"},
        {InputReadinessFlags::selfTestFresh, "self-test fresh"},
        {InputReadinessFlags::peerUnlocked, "unlocked"},
        {InputReadinessFlags::motionLaneReady, "motion lane ready"}};
    std::string missing;
    for (const auto& [flag, name] : flags) {
        if (!readiness.flags.contains(flag)) missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    text += missing.empty() ? ", every flag set" : ", without: " + missing;
    if (readiness.effectiveSelfTestAgeMilliseconds) {
        text += ", self-test " + std::to_string(*readiness.effectiveSelfTestAgeMilliseconds) + " ms old";
    }
    text += readiness.activeHealth ? ", its lease healthy" : ", no healthy lease";
    return text;
}

}  // namespace

// Carries out the plane's outputs in order. Every output is checked against the session that
// produced the list (link generation `g`, input generation `n`): once the session ended or was
// replaced, the rest of the list is dropped. While the plane closes after its link went away,
// everything but sends still runs, so that input can come back to the host.
void RovoriRuntimeCore::applyInputControlOutputs(const InputControlPlane::Outputs& outputs,
                                             std::optional<std::uint64_t> linkGeneration,
                                             std::uint64_t generation) {
    std::vector<JournalEntry> collected;
    bool publish = false;

    for (const InputControlPlaneOutput& output : outputs) {
        if (inputGeneration != generation || !linkGeneration || inputSessionLinkGeneration != linkGeneration) break;
        const std::uint64_t g = *linkGeneration;
        if (g != acceptedLinkGeneration && !inputClosing) break;

        std::visit(
            [&](const auto& order) {
                using Order = std::decay_t<decltype(order)>;
                if constexpr (std::is_same_v<Order, InputControlPlaneOutput::Send>) {
                    noteAcceptedSatelliteArm(order.message);
                    traceLeaseMessage(order.message, true, std::nullopt);
                    // The plane closes after its link went away: nobody to send to.
                    if (g != acceptedLinkGeneration) return;
                    sendInputControl(order.message, g, generation);
                } else if constexpr (std::is_same_v<Order, InputControlPlaneOutput::HostRoute>) {
                    if (!inputHotPath) {
                        const auto failed =
                            inputControlPlane.completeHostRouteActivation(order.intent, false, deps.continuousClock());
                        applyInputControlOutputs(failed, g, generation);
                        return;
                    }
                    if (order.intent.kind() == HostInputRouteIntent::Case::beginRenewalHold) traceLeaseStep("hold ordered");
                    if (order.intent.kind() == HostInputRouteIntent::Case::commitRenewal) traceLeaseStep("route ordered");
                    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
                    // Completed on whichever thread ends the intent, possibly after the executor is gone.
                    std::shared_ptr<MainExecutorLifeline> executor = mainExecutor_.lifeline();
                    inputHotPath->applyHostRouteIntent(
                        order.intent, deps.continuousClock(),
                        [weakSelf, executor, g, generation](const HostInputRouteIntent& intent, bool succeeded) {
                            executor->async([weakSelf, intent, succeeded, g, generation] {
                                if (auto self = weakSelf.lock()) {
                                    self->handleHostRouteCompletion(intent, succeeded, g, generation);
                                }
                            });
                        });
                } else if constexpr (std::is_same_v<Order, InputControlPlaneOutput::SatelliteHelper>) {
                    std::shared_ptr<RuntimeEventFunnel> events = funnel;
                    if (order.intent.kind() == SatelliteHelperIntent::Case::arm) traceLeaseStep("helper asked");
                    if (!inputHotPath) {
                        events->emit(RuntimeEvent::satelliteHelperCompleted(
                            SatelliteHelperCompletion::failed(order.intent.token()), g, generation));
                        return;
                    }
                    inputHotPath->applySatelliteHelperIntent(
                        order.intent, [events, g, generation](const SatelliteHelperCompletion& completion) {
                            events->emit(RuntimeEvent::satelliteHelperCompleted(completion, g, generation));
                        });
                } else if constexpr (std::is_same_v<Order, InputControlPlaneOutput::Cursor>) {
                    const bool moved = cursorCoordinator && cursorCoordinator->apply(order.intent).has_value();
                    if (!moved && inputSessionContext) {
                        inputLog().write("input: the host cursor could not be moved",
                                                              order.intent.kind() == CursorIntent::Case::parkAfterRemoteCommit
                                                                  ? "parking it"
                                                                  : "restoring it");
                        closeInputControlPlane(SafetyReason::protocolViolation, "the host cursor could not be moved");
                    }
                } else if constexpr (std::is_same_v<Order, InputControlPlaneOutput::Transition>) {
                    const InputRuntimeState& state = order.state;
                    if (state.safetyReason == SafetyReason::lease) {
                        logSlowLeaseRenewal("lease: the renewal that lapsed", true);
                    }
                    if ((automaticInputControlState == AutomaticInputControlState::arming ||
                         automaticInputControlState == AutomaticInputControlState::active) &&
                        state.safetyReason && *state.safetyReason != SafetyReason::userRequest) {
                        const SafetyReason reason = *state.safetyReason;
                        if (reason == SafetyReason::gaze) {
                            // Every other return for gaze pauses or turns automatic control off
                            // before it begins: this is the one it began itself for samples a
                            // stall or a busy machine made late, and it re-armed already.
                        } else if (inputReturnIsLateness(reason)) {
                            // A renewal, the motion lane's evidence or a batch the satellite's
                            // helper took after its lease ran out, all late on a busy machine, or
                            // the event tap lost to a stall of this process or its X server:
                            // input is on its way home, and control asks again once the host is
                            // stable and the satellite reports that it can take input (a
                            // satellite that cannot pauses it then).
                            inputLog().write("input: automatic control re-arming",
                                             reason == SafetyReason::lease     ? "lease: a renewal came too late"
                                             : reason == SafetyReason::network ? "network: the link held but was late or refused a message"
                                             : reason == SafetyReason::helper  ? "helper: the satellite's helper refused input that came late"
                                                                               : "tap: the event tap was lost to a stall of this application or its X server");
                            automaticInputControlState = AutomaticInputControlState::arming;
                        } else {
                            inputLog().write("input: automatic control paused",
                                             std::string(description(reason)) +
                                                 ": input returned by the control plane; it resumes when the person "
                                                 "turns it on again");
                            automaticInputControlState = AutomaticInputControlState::paused;
                        }
                    }
                    inputCleanupUncertainLatched = state.cleanupUncertain;
                    if (state == inputRuntimeState) return;
                    if (auto entry = inputAuthorityJournal.observe(state, deps.clock(), std::nullopt)) {
                        collected.push_back(std::move(*entry));
                    }
                    inputRuntimeState = state;
                    publish = true;
                } else if constexpr (std::is_same_v<Order, InputControlPlaneOutput::CloseLink>) {
                    // Ends this session; the generation moves on, so the rest of the list is dropped.
                    resetInputControlToHost(false, true);
                    activatePendingInputSessionIfEligible();
                    publish = true;
                }
            },
            output.value);
    }

    if (role == RuntimeRole::host && inputAuthorityJournalAccepting && !journalHalted && !collected.empty()) {
        if (inputAuthorityJournalDeferringForStop) {
            for (auto& entry : collected) deferredInputAuthorityJournalEntries.push_back(std::move(entry));
        } else if (!inputAuthorityJournalWriteInProgress) {
            inputAuthorityJournalWriteInProgress = true;
            for (const JournalEntry& entry : collected) {
                if (!journalHalted) appendJournal(entry);
            }
            inputAuthorityJournalWriteInProgress = false;
        }
    }

    if ((automaticInputControlState == AutomaticInputControlState::arming ||
         automaticInputControlState == AutomaticInputControlState::active) &&
        inputRuntimeState.transferState.kind() == InputTransferState::Case::stableHost &&
        (!inputRuntimeState.satelliteReadiness.isFresh || !inputRuntimeState.satelliteReadiness.canAcquire)) {
        // A report a busy machine delays holds control; reports that stopped re-arm it, so it
        // resumes once they come again (input stays home meanwhile), and so does a satellite whose
        // own motion lane's evidence came too late, or that is still releasing the lease a late
        // renewal ended; a satellite that says no pauses it.
        const InputReadinessProjection& readiness = inputRuntimeState.satelliteReadiness;
        if (inputControlPlane.satelliteReadinessIsLate(deps.continuousClock())) {
            inputLog().write("input: automatic control holding",
                                                  "the satellite's readiness report is late");
        } else if (readiness.lacksOnlyMotionLaneEvidence() || readiness.stillReleasingALease()) {
            if (automaticInputControlState == AutomaticInputControlState::active) {
                automaticInputControlState = AutomaticInputControlState::arming;
                inputLog().write("input: automatic control re-arming",
                                 readiness.stillReleasingALease()
                                     ? "the satellite is still releasing its last lease; it resumes once it can take input"
                                     : "network: the satellite's motion lane evidence came too late");
            }
        } else if (readiness.isFresh) {
            pauseAutomaticInputForSafety(SafetyReason::gaze,
                                         "the satellite cannot take input (" + readinessText(readiness, deps.continuousClock()) + ")");
        } else if (automaticInputControlState == AutomaticInputControlState::active) {
            automaticInputControlState = AutomaticInputControlState::arming;
            inputLog().write("input: automatic control re-arming",
                                                  "the satellite's readiness reports stopped; it resumes once they come again");
        }
    }

    if (linkGeneration && inputGeneration == generation && inputSessionLinkGeneration == linkGeneration) {
        scheduleHostRenewalWake(*linkGeneration, generation);
    }
    // The hot path reports what the person holds only while the plane waits for them to let go.
    if (role == RuntimeRole::host && inputHotPath) inputHotPath->watchHeldInput(inputControlPlane.awaitsHostRelease());
    if (publish) publishSnapshot();
}

void RovoriRuntimeCore::sendInputControl(const ControlMessage& message, std::uint64_t linkGeneration,
                                     std::uint64_t generation) {
    std::shared_ptr<RuntimeEventFunnel> events = funnel;
    auto completion = [events, linkGeneration, generation](bool succeeded) {
        events->emit(RuntimeEvent::controlSendCompleted(succeeded, linkGeneration, generation));
    };
    if (role == RuntimeRole::satellite && dialer) {
        dialer->sendControl(message, std::move(completion));
    } else if (role == RuntimeRole::host && listener) {
        listener->sendControl(message, std::move(completion));
    } else {
        completion(false);
    }
}

void RovoriRuntimeCore::handleHostRouteCompletion(const HostInputRouteIntent& intent, bool succeeded,
                                              std::uint64_t linkGeneration, std::uint64_t generation) {
    if (inputGeneration != generation || inputSessionLinkGeneration != linkGeneration) return;
    if (intent.kind() == HostInputRouteIntent::Case::commitRenewal) {
        traceLeaseStep(succeeded ? "routed" : "route refused");
        logSlowLeaseRenewal("lease: a slow renewal", false);
    }
    const auto outputs = inputControlPlane.completeHostRouteActivation(intent, succeeded, deps.continuousClock());
    applyInputControlOutputs(outputs, linkGeneration, generation);
}

// The plane confirms a lease on the satellite only once the helper's arm for it was accepted;
// a repeated confirmation names the fence already counted. Each new fence confirmed is fresh
// evidence that the helper injects.
void RovoriRuntimeCore::noteAcceptedSatelliteArm(const ControlMessage& message) {
    if (role != RuntimeRole::satellite) return;
    const auto* committed = std::get_if<LeaseCommitted>(&message.value);
    if (!committed) return;
    if (latestAcceptedSatelliteArm && latestAcceptedSatelliteArm->fence == committed->fence) return;
    latestAcceptedSatelliteArm = AcceptedSatelliteArm{committed->fence, deps.continuousClock()};
}

// Half the commit window: a renewal this slow is worth a line in a bug report.
constexpr std::uint64_t slowLeaseRenewalMilliseconds = 300;

void RovoriRuntimeCore::traceLeaseMessage(const ControlMessage& message, bool sent,
                                      std::optional<ContinuousInstant> receivedAt) {
    const ContinuousInstant now = deps.continuousClock();
    const auto arrived = [&](std::string_view step) {
        leaseRenewalTimeline.mark(std::string(step) + " arrived", receivedAt.value_or(now));
        leaseRenewalTimeline.mark(std::string(step) + " taken", now);
    };
    switch (message.kind()) {
        case ControlMessage::Case::leaseRenewal:
            if (sent) {
                leaseRenewalTimeline.begin("renewal sent", now);
            } else {
                leaseAskedBack = false;
                leaseRenewalTimeline.begin("renewal arrived", receivedAt.value_or(now));
                leaseRenewalTimeline.mark("renewal taken", now);
            }
            break;
        case ControlMessage::Case::leaseAcknowledgement:
            sent ? leaseRenewalTimeline.mark("acknowledgement sent", now) : arrived("acknowledgement");
            break;
        case ControlMessage::Case::leaseCommit:
            sent ? leaseRenewalTimeline.mark("commit sent", now) : arrived("commit");
            break;
        case ControlMessage::Case::leaseCommitted:
            if (sent) {
                leaseRenewalTimeline.mark("committed sent", now);
                logSlowLeaseRenewal("lease: a slow renewal", false);
            } else {
                arrived("committed");
            }
            break;
        case ControlMessage::Case::revoke:
        case ControlMessage::Case::panicHost:
            if (!sent) leaseAskedBack = true;
            break;
        case ControlMessage::Case::revoked:
            // Unasked, the satellite gives the lease back when its grant ran out before the next
            // renewal was armed, or when the helper would not arm.
            if (!sent) {
                arrived("revoked");
            } else if (!leaseAskedBack) {
                logSlowLeaseRenewal("lease: given back unasked after", true);
            }
            break;
        case ControlMessage::Case::abortEpoch:
            if (sent) {
                logSlowLeaseRenewal("lease: the epoch aborted after", true);
            } else {
                leaseAskedBack = true;
                arrived("abort");
            }
            break;
        default:
            break;
    }
}

void RovoriRuntimeCore::traceLeaseStep(std::string_view step) { leaseRenewalTimeline.mark(step, deps.continuousClock()); }

void RovoriRuntimeCore::logSlowLeaseRenewal(std::string_view cause, bool always) {
    if (leaseRenewalTimeline.isEmpty()) return;
    if (always || leaseRenewalTimeline.spanMilliseconds() >= slowLeaseRenewalMilliseconds) {
        std::string detail = leaseRenewalTimeline.description();
        if (always) {
            if (const std::string before = leaseRenewalTimeline.previousDescription(); !before.empty()) {
                detail += "; the renewal before: " + before;
            }
        }
        inputLog().write(cause, detail);
    }
    if (!always) return;
    leaseRenewalTimeline.clear();
}

}  // namespace veltrin
