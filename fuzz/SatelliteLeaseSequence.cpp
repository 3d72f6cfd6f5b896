// The satellite's lease fence driven by whatever the host (or anyone holding
// the link) sends: begin-epoch, renewal, commit and revoke messages, decoded
// from the link's bytes, with the passing of time between them, up to the end
// of representable time. A small reference of the handshake's rules runs
// beside the fence, and after every step:
// - a renewal is acknowledged only for the open epoch, for the satellite, with
//   a generation above every one staged in the epoch;
// - a commit is accepted only for the newest staged grant before it expires,
//   or again for the active grant; never for an expired or superseded grant;
// - input is active only under a committed grant younger than 750 ms from its
//   renewal's receipt, and an expired active grant closes the epoch;
// - a closed epoch of the session never opens again;
// - the fence's staged and active fences are those of the reference.
// Input: a script of operation bytes (LeaseScript).
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "LeaseModel/LeaseTiming.hpp"
#include "LeaseModel/SatelliteLeaseFence.hpp"
#include "LeaseScript.hpp"

using namespace veltrin;
using veltrin::fuzzing::LeaseScript;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Grant {
    LeaseFenceIdentity fence;
    ContinuousInstant receivedAt;
    ContinuousInstant expiresAt;
};

// What the satellite may do, kept independently of the fence.
struct Reference {
    std::optional<SessionID> session;
    std::optional<EpochID> epoch;
    std::optional<EpochID> closedEpoch;
    bool open = false;
    std::optional<LeaseGeneration> highestGeneration;
    std::optional<Grant> staged;
    std::optional<Grant> active;

    void close() {
        if (epoch && (!closedEpoch || closedEpoch->rawValue() < epoch->rawValue())) closedEpoch = epoch;
        open = false;
        staged.reset();
        active.reset();
    }

    void expire(ContinuousInstant now) {
        if (staged && staged->expiresAt <= now) staged.reset();
        if (active && active->expiresAt <= now) close();
    }

    bool namesOpenEpoch(const LeaseFenceIdentity& fence) const {
        return open && fence.sessionID == *session && fence.epoch == *epoch;
    }
};

std::optional<LeaseFenceIdentity> fenceOf(const std::optional<Grant>& grant) {
    return grant ? std::optional(grant->fence) : std::nullopt;
}

const SessionID helperInstance = LeaseScript::session(true);

void beginEpoch(SatelliteLeaseFence& fence, Reference& ref, const BeginEpoch& begin) {
    const bool reopensClosed = ref.session == begin.sessionID && ref.closedEpoch &&
                               ref.closedEpoch->rawValue() >= begin.epoch.rawValue();
    const auto ready = fence.beginCleanEpoch(begin.sessionID, begin.epoch, begin.readinessSequence, helperInstance);
    require(ready.has_value() == (!ref.open && !reopensClosed));
    if (!ready) return;
    require(*ready == EpochReady{begin.sessionID, begin.epoch, begin.readinessSequence, helperInstance});
    if (ref.session != begin.sessionID) ref.closedEpoch.reset();
    ref.session = begin.sessionID;
    ref.epoch = begin.epoch;
    ref.open = true;
    ref.highestGeneration.reset();
    ref.staged.reset();
    ref.active.reset();
}

void renewal(SatelliteLeaseFence& fence, Reference& ref, const LeaseRenewal& renewal, ContinuousInstant now) {
    ref.expire(now);
    const auto expiresAt = now.advanced(LeaseTiming::satelliteTTLMilliseconds);
    const auto& f = renewal.fence();
    const bool acceptable = ref.namesOpenEpoch(f) && renewal.owner() == LeaseOwner::satellite &&
                            renewal.ttlMilliseconds() == LeaseTiming::satelliteTTLMilliseconds &&
                            (!ref.highestGeneration || f.generation.rawValue() > ref.highestGeneration->rawValue()) &&
                            expiresAt.has_value();
    const auto acknowledgement = fence.receiveRenewal(renewal, now);
    require(acknowledgement.has_value() == acceptable);
    if (!acknowledgement) return;
    require(acknowledgement->fence == f);
    ref.highestGeneration = f.generation;
    ref.staged = Grant{f, now, *expiresAt};
}

void commit(SatelliteLeaseFence& fence, Reference& ref, const LeaseCommit& commit, ContinuousInstant now,
            bool askPrepared) {
    ref.expire(now);
    const bool stagedMatches = ref.open && ref.staged && ref.staged->fence == commit.fence && now < ref.staged->expiresAt;
    if (askPrepared) {
        const auto prepared = fence.preparedGrant(commit, now);
        require(prepared.has_value() == stagedMatches);
        if (prepared) {
            require(prepared->fence() == commit.fence && prepared->receivedAt == ref.staged->receivedAt &&
                    prepared->expiresAt == ref.staged->expiresAt && now < prepared->expiresAt);
        }
    }
    const bool repeated = ref.active && ref.active->fence == commit.fence;
    const auto committed = fence.receiveCommit(commit, now);
    require(committed.has_value() == (repeated || stagedMatches));
    if (!committed) return;
    require(committed->fence == commit.fence);
    if (!repeated) {
        ref.active = ref.staged;
        ref.staged.reset();
    }
    // Accepted means active now, under a grant that has not expired.
    require(ref.active && now < ref.active->expiresAt && fence.isActive(now));
}

void revoke(SatelliteLeaseFence& fence, Reference& ref) {
    const auto revoked = fence.revoke();
    require(revoked.has_value() == ref.open);
    if (!revoked) return;
    require(*revoked == RevokeLease{*ref.session, *ref.epoch});
    ref.close();
}

void deliver(SatelliteLeaseFence& fence, Reference& ref, const ControlMessage& message, ContinuousInstant now,
             bool askPrepared) {
    if (const auto* m = message.get<BeginEpoch>()) beginEpoch(fence, ref, *m);
    if (const auto* m = message.get<LeaseRenewal>()) renewal(fence, ref, *m, now);
    if (const auto* m = message.get<LeaseCommit>()) commit(fence, ref, *m, now, askPrepared);
    if (message.get<RevokeLease>()) revoke(fence, ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LeaseScript script(ByteView(data, size));
    SatelliteLeaseFence fence;
    Reference ref;

    while (auto op = script.byte()) {
        const bool flag = (*op & 0x80) != 0;
        switch ((*op & 0x7f) % 5) {
            case 0: {
                auto message = script.builtMessage();
                if (!message) return 0;
                deliver(fence, ref, *message, script.now(), flag);
                break;
            }
            case 1: {
                auto message = script.rawMessage();
                if (!message) return 0;
                if (*message) deliver(fence, ref, **message, script.now(), flag);
                break;
            }
            case 2:
                if (!script.step()) return 0;
                break;
            case 3:
                if (!script.jumpToEndOfTime()) return 0;
                break;
            case 4: {
                ref.expire(script.now());
                const bool active = fence.isActive(script.now());
                require(active == ref.active.has_value());
                require(!active || (ref.open && script.now() < ref.active->expiresAt));
                break;
            }
        }
        require(fence.preparedGrantCount() == (ref.staged ? 1 : 0));
        require(fence.stagedFence() == fenceOf(ref.staged));
        require(fence.activeFence() == fenceOf(ref.active));
        require(!ref.active || ref.active->expiresAt == *ref.active->receivedAt.advanced(LeaseTiming::satelliteTTLMilliseconds));
    }
    return 0;
}
