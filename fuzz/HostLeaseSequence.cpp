// The host's lease fence and input authority machine driven by whatever the
// satellite (or anyone holding the link) sends: epoch-ready, acknowledgement,
// committed and revoked messages, decoded from the link's bytes, interleaved
// with the host's own steps (requests to hand input over or take it back,
// renewals, panic, a lost tap, identifier exhaustion, deadlines, the
// quarantine turning neutral, rearming) and the passing of time, up to the end
// of representable time. Every peer message reaches the machine, whether the
// fence took it or not, so the machine's own checks are exercised too.
// After every step:
// - the fence acknowledges only the newest renewal, within 600 ms of sending
//   it, and confirms only an acknowledged renewal within that window: an
//   expired or superseded renewal is never accepted; nothing is accepted once
//   900 ms have passed since the last acknowledgement; the fence agrees with a
//   small reference of these rules;
// - the machine's effective owner is the satellite only under a lease it
//   committed (it sent the commit and the satellite confirmed it) in the
//   current epoch, and input is forwarded or held for the satellite only then;
// - every effect list is well formed: renewals stop first, routing effects end
//   on the machine's routing and accompany every routing change, the epoch
//   messages name the current epoch, the cursor is parked only when input goes
//   to the satellite and restored only when it is back on the host.
// Input: a script of operation bytes (LeaseScript).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "LeaseModel/HostLeaseFence.hpp"
#include "LeaseModel/InputAuthorityMachine.hpp"
#include "LeaseModel/LeaseTiming.hpp"
#include "LeaseScript.hpp"

using namespace veltrin;
using veltrin::fuzzing::LeaseScript;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The host fence's rules, kept independently of the fence.
struct FenceReference {
    struct Renewal {
        LeaseFenceIdentity fence;
        ContinuousInstant sentAt;
        std::optional<ContinuousInstant> acknowledgedAt;
    };

    std::optional<SessionID> session;
    std::optional<EpochID> epoch;
    std::optional<ReadinessSequence> readiness;
    bool open = false;
    bool ready = false;
    std::optional<LeaseGeneration> lastGeneration;
    std::optional<Renewal> pending;
    std::optional<Renewal> active;
    std::optional<ContinuousInstant> lastAcknowledgement;
    std::optional<SessionID> highestSession;
    std::optional<EpochID> highestEpoch;

    void close() {
        open = false;
        ready = false;
        pending.reset();
        active.reset();
    }

    bool failbackPassed(ContinuousInstant now) const {
        if (!lastAcknowledgement) return false;
        auto deadline = lastAcknowledgement->advanced(LeaseTiming::hostFailbackWindowMilliseconds);
        return deadline && now >= *deadline;
    }

    // Closes the open epoch once the failback window has passed; true when it did.
    bool failbackClosed(ContinuousInstant now) {
        if (!open || !failbackPassed(now)) return false;
        close();
        return true;
    }

    static bool withinCommitWindow(const Renewal& r, ContinuousInstant now) {
        auto end = r.sentAt.advanced(LeaseTiming::hostCommitWindowMilliseconds);
        return end && now < *end;
    }

    RevokeLease revoke() const { return {*session, *epoch}; }
};

struct Harness {
    HostLeaseFence fence;
    FenceReference ref;
    InputAuthorityMachine machine;

    // The epoch the machine last began, the commits it sent in that epoch, and
    // whether the satellite confirmed one of them.
    std::optional<RevokeLease> machineEpoch;
    std::set<std::pair<std::uint64_t, std::uint64_t>> sentCommits;  // (epoch, generation), machineEpoch's session
    bool committedLease = false;

    // Host fence steps, each checked against the reference.

    void beginEpoch(const veltrin::BeginEpoch& m) {
        const bool refused = ref.open || (ref.highestSession == m.sessionID && ref.highestEpoch &&
                                          ref.highestEpoch->rawValue() >= m.epoch.rawValue());
        const bool began = fence.beginEpoch(m.sessionID, m.epoch, m.readinessSequence);
        require(began == !refused);
        if (!began) return;
        ref.highestSession = m.sessionID;
        ref.highestEpoch = m.epoch;
        ref.session = m.sessionID;
        ref.epoch = m.epoch;
        ref.readiness = m.readinessSequence;
        ref.ready = false;
        ref.open = true;
        ref.lastGeneration.reset();
        ref.pending.reset();
        ref.active.reset();
        ref.lastAcknowledgement.reset();
    }

    void epochReady(const veltrin::EpochReady& ready) {
        const bool expected = ref.open && !ref.ready && ready.sessionID == *ref.session && ready.epoch == *ref.epoch &&
                              ready.readinessSequence == *ref.readiness;
        require(fence.receiveEpochReady(ready) == expected);
        if (expected) ref.ready = true;
    }

    HostLeaseOutput makeRenewal(ContinuousInstant now) {
        const bool closedByFailback = ref.failbackClosed(now);
        const auto out = fence.makeRenewal(now);
        if (closedByFailback || !ref.open || !ref.ready || ref.pending) {
            require(out.isIgnored());
            return out;
        }
        if (ref.lastGeneration && ref.lastGeneration->rawValue() == UINT64_MAX) {
            require(out == HostLeaseOutput::abortEpoch(ref.revoke()));
            ref.close();
            return out;
        }
        const auto generation = ref.lastGeneration ? ref.lastGeneration->incremented().value()
                                                   : LeaseGeneration::make(1).value();
        const LeaseFenceIdentity next{*ref.session, *ref.epoch, generation};
        require(out == HostLeaseOutput::renewal(LeaseRenewal::make(next, LeaseOwner::satellite).value()));
        ref.lastGeneration = generation;
        ref.pending = FenceReference::Renewal{next, now, std::nullopt};
        return out;
    }

    HostLeaseOutput acknowledgement(const LeaseAcknowledgement& ack, ContinuousInstant now) {
        const bool closedByFailback = ref.failbackClosed(now);
        const auto out = fence.receiveAcknowledgement(ack, now);
        // Only the newest renewal, once, and only within its commit window.
        const bool accepted = !closedByFailback && ref.open && ref.pending && !ref.pending->acknowledgedAt &&
                              ref.pending->fence == ack.fence && FenceReference::withinCommitWindow(*ref.pending, now);
        if (!accepted) {
            require(out.isIgnored());
            return out;
        }
        require(out == HostLeaseOutput::commit(LeaseCommit{ack.fence}));
        ref.pending->acknowledgedAt = now;
        ref.lastAcknowledgement = now;
        return out;
    }

    bool committed(const veltrin::LeaseCommitted& c, ContinuousInstant now) {
        const bool closedByFailback = ref.failbackClosed(now);
        const bool confirmed = fence.receiveCommitted(c, now);
        if (closedByFailback || !ref.open) {
            require(!confirmed);
            return false;
        }
        if (ref.active && ref.active->fence == c.fence && FenceReference::withinCommitWindow(*ref.active, now)) {
            require(confirmed);
            return true;
        }
        const bool promotes = ref.pending && ref.pending->acknowledgedAt && ref.pending->fence == c.fence &&
                              FenceReference::withinCommitWindow(*ref.pending, now);
        require(confirmed == promotes);
        if (promotes) {
            ref.active = ref.pending;
            ref.pending.reset();
        }
        return confirmed;
    }

    void revoked(const LeaseRevoked& r) {
        const bool expected = ref.open && r.sessionID == *ref.session && r.epoch == *ref.epoch &&
                              r.cleanup == CleanupResult::clean;
        require(fence.receiveRevoked(r) == expected);
        if (expected) ref.close();
    }

    void abortUncommitted() {
        const auto out = fence.abortUncommittedEpoch();
        const bool aborts = ref.open && !ref.active && !(ref.pending && ref.pending->acknowledgedAt);
        if (!aborts) {
            require(out.isIgnored());
            return;
        }
        require(out == HostLeaseOutput::abortEpoch(ref.revoke()));
        ref.close();
    }

    void closeAfterFailback(ContinuousInstant now) {
        const bool closes = !ref.open || ref.failbackPassed(now);
        require(fence.closeAfterFailback(now) == closes);
        if (closes) ref.close();
    }

    void checkFence() const {
        require(fence.pendingRenewalCount() == (ref.pending ? 1 : 0));
        require(fence.confirmedGeneration() == (ref.active ? std::optional(ref.active->fence.generation) : std::nullopt));
        require(fence.hasEpochReady() == (ref.open && ref.ready));
        const auto deadline = ref.lastAcknowledgement
                                  ? ref.lastAcknowledgement->advanced(LeaseTiming::hostFailbackWindowMilliseconds)
                                  : std::nullopt;
        require(fence.failbackDeadline() == deadline);
    }

    // The machine: one event, its effects checked.

    void handle(const InputAuthorityEvent& event) {
        const InputRoutingMode routingBefore = machine.routing();
        const auto effects = machine.handle(event);
        checkEffects(event, effects, routingBefore);
        if (const auto* c = std::get_if<InputAuthorityEvent::LeaseCommitted>(&event.value)) {
            const auto& f = c->committed.fence;
            if (machineEpoch && f.sessionID == machineEpoch->sessionID &&
                sentCommits.contains({f.epoch.rawValue(), f.generation.rawValue()})) {
                committedLease = true;
            }
        }
        checkMachine();
        for (const auto& effect : effects) {
            if (const auto* b = std::get_if<InputAuthorityEffect::BeginEpoch>(&effect.value)) beginEpoch(b->message);
        }
    }

    void checkEffects(const InputAuthorityEvent& event, const std::vector<InputAuthorityEffect>& effects,
                      InputRoutingMode routingBefore) {
        std::size_t stops = 0, begins = 0, commits = 0, revokes = 0, parks = 0, restores = 0, routings = 0;
        std::optional<InputRoutingMode> lastRouting;
        for (std::size_t i = 0; i < effects.size(); ++i) {
            const auto& v = effects[i].value;
            if (std::holds_alternative<InputAuthorityEffect::StopRenewals>(v)) {
                ++stops;
                require(i == 0);
            } else if (const auto* b = std::get_if<InputAuthorityEffect::BeginEpoch>(&v)) {
                ++begins;
                const auto* request = std::get_if<InputAuthorityEvent::RequestSatellite>(&event.value);
                require(i == 0 && request);
                require(b->message == veltrin::BeginEpoch{request->sessionID, request->epoch, request->readinessSequence});
                machineEpoch = RevokeLease{request->sessionID, request->epoch};
                sentCommits.clear();
                committedLease = false;
            } else if (const auto* c = std::get_if<InputAuthorityEffect::SendLeaseCommit>(&v)) {
                ++commits;
                const auto* ack = std::get_if<InputAuthorityEvent::LeaseAcknowledged>(&event.value);
                require(ack && c->commit.fence == ack->acknowledgement.fence);
                require(machineEpoch && c->commit.fence.sessionID == machineEpoch->sessionID &&
                        c->commit.fence.epoch == machineEpoch->epoch);
                sentCommits.insert({c->commit.fence.epoch.rawValue(), c->commit.fence.generation.rawValue()});
            } else if (const auto* r = std::get_if<InputAuthorityEffect::SendRevoke>(&v)) {
                ++revokes;
                require(machineEpoch && r->revoke == *machineEpoch);
            } else if (const auto* a = std::get_if<InputAuthorityEffect::AbortEpoch>(&v)) {
                ++revokes;
                require(machineEpoch && a->revoke == *machineEpoch);
            } else if (const auto* s = std::get_if<InputAuthorityEffect::SetRouting>(&v)) {
                ++routings;
                lastRouting = s->routing;
            } else if (std::holds_alternative<InputAuthorityEffect::ParkHostCursor>(v)) {
                ++parks;
            } else if (std::holds_alternative<InputAuthorityEffect::RestoreHostCursor>(v)) {
                ++restores;
            }
        }
        require(stops <= 1 && begins <= 1 && commits <= 1 && revokes <= 1 && parks <= 1 && restores <= 1);
        require(routings <= 2 && parks + restores <= 1);
        require(!lastRouting || *lastRouting == machine.routing());
        require(routingBefore == machine.routing() || lastRouting);
        if (parks) {
            require(machine.effectiveOwner() == LeaseOwner::satellite &&
                    machine.routing() == InputRoutingMode::satelliteForward);
        }
        if (restores) {
            require(machine.desiredOwner() == LeaseOwner::host && machine.effectiveOwner() == LeaseOwner::host &&
                    machine.routing() == InputRoutingMode::hostPassThrough);
        }
        if (begins) require(machine.state() == InputTransferState::preparingSatellite());
    }

    void checkMachine() const {
        using Case = InputTransferState::Case;
        const auto owner = machine.effectiveOwner();
        const auto routing = machine.routing();
        // Never the satellite without a lease committed in the current epoch.
        if (owner == LeaseOwner::satellite) require(committedLease);
        if (routing == InputRoutingMode::satelliteForward || routing == InputRoutingMode::consumeAndHold) {
            require(owner == LeaseOwner::satellite && machine.desiredOwner() == LeaseOwner::satellite);
        }
        switch (machine.state().kind()) {
            case Case::stableHost:
            case Case::pausedHost:
            case Case::preparingSatellite:
                require(owner == LeaseOwner::host && routing == InputRoutingMode::hostPassThrough);
                break;
            case Case::stableSatellite:
                require(owner == LeaseOwner::satellite && routing == InputRoutingMode::satelliteForward);
                break;
            case Case::renewingGeneration:
                require(owner == LeaseOwner::satellite);
                break;
            case Case::revokingSatellite:
                require(routing == InputRoutingMode::consumeAndDrop);
                break;
            case Case::failingBackSatellite:
                require(routing == InputRoutingMode::consumeAndDrop || routing == InputRoutingMode::unavailable);
                break;
            case Case::emergencyFailback:
                require(!owner && routing == InputRoutingMode::unavailable);
                break;
        }
        if (machine.state().isReturnUnderWay()) require(machine.desiredOwner() == LeaseOwner::host);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LeaseScript script(ByteView(data, size));
    Harness h;

    while (auto op = script.byte()) {
        const bool neutral = (*op & 0x80) != 0;
        const bool flag = (*op & 0x40) != 0;
        const ContinuousInstant now = script.now();
        switch ((*op & 0x3f) % 15) {
            case 0:
            case 1: {
                std::optional<ControlMessage> message;
                if ((*op & 0x3f) % 15 == 0) {
                    message = script.builtMessage();
                    if (!message) return 0;
                } else {
                    auto raw = script.rawMessage();
                    if (!raw) return 0;
                    message = *raw;
                }
                if (!message) break;
                if (const auto* m = message->get<EpochReady>()) {
                    h.epochReady(*m);
                    h.handle(InputAuthorityEvent::epochReady(*m));
                } else if (const auto* m = message->get<LeaseAcknowledgement>()) {
                    h.acknowledgement(*m, now);
                    // Whatever the fence said, the machine hears of it, with the
                    // fence's failback deadline when it has one.
                    h.handle(InputAuthorityEvent::leaseAcknowledged(*m, h.fence.failbackDeadline().value_or(now)));
                } else if (const auto* m = message->get<veltrin::LeaseCommitted>()) {
                    h.committed(*m, now);
                    h.handle(InputAuthorityEvent::leaseCommitted(*m));
                } else if (const auto* m = message->get<LeaseRevoked>()) {
                    h.revoked(*m);
                    h.handle(InputAuthorityEvent::revoked(*m, neutral));
                }
                break;
            }
            case 2:
                if (!script.step()) return 0;
                break;
            case 3:
                if (!script.jumpToEndOfTime()) return 0;
                break;
            case 4: {
                auto epoch = script.identifier<EpochID>();
                auto readiness = script.identifier<ReadinessSequence>();
                if (!epoch || !readiness) return 0;
                h.handle(InputAuthorityEvent::requestSatellite(LeaseScript::session(flag), *epoch, *readiness));
                break;
            }
            case 5: {
                const auto out = h.makeRenewal(now);
                if (const auto* r = std::get_if<HostLeaseOutput::Renewal>(&out.value)) {
                    h.handle(InputAuthorityEvent::renewalStarted(r->renewal.fence()));
                } else if (std::holds_alternative<HostLeaseOutput::AbortEpoch>(out.value)) {
                    h.handle(InputAuthorityEvent::identifierOverflow(neutral));
                }
                break;
            }
            case 6: {
                auto raw = script.byte();
                if (!raw) return 0;
                if (auto reason = enumFromRaw<SafetyReason>(*raw % 13)) {
                    h.handle(InputAuthorityEvent::requestHost(*reason, neutral));
                }
                break;
            }
            case 7: h.handle(InputAuthorityEvent::panic(neutral)); break;
            case 8: {
                const auto deadline = flag ? h.fence.failbackDeadline() : std::nullopt;
                h.handle(InputAuthorityEvent::tapLost(deadline, neutral));
                break;
            }
            case 9: h.handle(InputAuthorityEvent::identifierOverflow(neutral)); break;
            case 10: h.handle(InputAuthorityEvent::quarantineBecameNeutral()); break;
            case 11: h.handle(InputAuthorityEvent::rearm()); break;
            case 12: h.handle(InputAuthorityEvent::deadlineReached(now)); break;
            case 13: h.closeAfterFailback(now); break;
            case 14: h.abortUncommitted(); break;
        }
        h.checkFence();
    }
    return 0;
}
