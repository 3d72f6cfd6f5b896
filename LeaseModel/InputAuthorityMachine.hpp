#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "LeaseModel/SafetyReason.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// What the host does with each captured event.
enum class InputRoutingMode : std::uint8_t {
    hostPassThrough,   // captured input stays on the host
    satelliteForward,  // captured input goes to the satellite
    consumeAndHold,    // held back during a generation change
    consumeAndDrop,    // swallowed during a return
    unavailable,       // the capture path is lost
};
std::string_view description(InputRoutingMode mode);

// Where the handover stands. A return under way is one of revokingSatellite,
// failingBackSatellite and emergencyFailback.
struct InputTransferState {
    struct StableHost { bool operator==(const StableHost&) const = default; };
    struct PreparingSatellite { bool operator==(const PreparingSatellite&) const = default; };
    struct StableSatellite { bool operator==(const StableSatellite&) const = default; };
    struct RenewingGeneration { bool operator==(const RenewingGeneration&) const = default; };
    struct RevokingSatellite { SafetyReason reason; bool operator==(const RevokingSatellite&) const = default; };
    struct FailingBackSatellite {
        SafetyReason reason;
        ContinuousInstant deadline;
        bool operator==(const FailingBackSatellite&) const = default;
    };
    struct EmergencyFailback {
        SafetyReason reason;
        std::optional<ContinuousInstant> deadline;
        bool operator==(const EmergencyFailback&) const = default;
    };
    struct PausedHost { SafetyReason reason; bool operator==(const PausedHost&) const = default; };

    using Value = std::variant<StableHost, PreparingSatellite, StableSatellite, RenewingGeneration, RevokingSatellite,
                               FailingBackSatellite, EmergencyFailback, PausedHost>;
    enum class Case : std::uint8_t {
        stableHost, preparingSatellite, stableSatellite, renewingGeneration, revokingSatellite, failingBackSatellite,
        emergencyFailback, pausedHost,
    };

    Value value;

    static InputTransferState stableHost() { return {StableHost{}}; }
    static InputTransferState preparingSatellite() { return {PreparingSatellite{}}; }
    static InputTransferState stableSatellite() { return {StableSatellite{}}; }
    static InputTransferState renewingGeneration() { return {RenewingGeneration{}}; }
    static InputTransferState revokingSatellite(SafetyReason r) { return {RevokingSatellite{r}}; }
    static InputTransferState failingBackSatellite(SafetyReason r, ContinuousInstant d) { return {FailingBackSatellite{r, d}}; }
    static InputTransferState emergencyFailback(SafetyReason r, std::optional<ContinuousInstant> d) {
        return {EmergencyFailback{r, d}};
    }
    static InputTransferState pausedHost(SafetyReason r) { return {PausedHost{r}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;
    bool isReturnUnderWay() const;

    bool operator==(const InputTransferState&) const = default;
};

// What happens to the host's input authority.
struct InputAuthorityEvent {
    struct RequestSatellite {
        SessionID sessionID;
        EpochID epoch;
        ReadinessSequence readinessSequence;
        bool operator==(const RequestSatellite&) const = default;
    };
    struct EpochReady { veltrin::EpochReady ready; bool operator==(const EpochReady&) const = default; };
    struct LeaseAcknowledged {
        LeaseAcknowledgement acknowledgement;
        ContinuousInstant failbackDeadline;
        bool operator==(const LeaseAcknowledged&) const = default;
    };
    struct LeaseCommitted { veltrin::LeaseCommitted committed; bool operator==(const LeaseCommitted&) const = default; };
    struct RenewalStarted { LeaseFenceIdentity fence; bool operator==(const RenewalStarted&) const = default; };
    struct RequestHost {
        SafetyReason reason;
        bool quarantineNeutral;
        bool operator==(const RequestHost&) const = default;
    };
    struct Revoked {
        LeaseRevoked revoked;
        bool quarantineNeutral;
        bool operator==(const Revoked&) const = default;
    };
    struct DeadlineReached { ContinuousInstant now; bool operator==(const DeadlineReached&) const = default; };
    struct Panic { bool quarantineNeutral; bool operator==(const Panic&) const = default; };
    struct TapLost {
        std::optional<ContinuousInstant> failbackDeadline;
        bool quarantineNeutral;
        bool operator==(const TapLost&) const = default;
    };
    struct IdentifierOverflow { bool quarantineNeutral; bool operator==(const IdentifierOverflow&) const = default; };
    struct QuarantineBecameNeutral { bool operator==(const QuarantineBecameNeutral&) const = default; };
    struct Rearm { bool operator==(const Rearm&) const = default; };

    using Value = std::variant<RequestSatellite, EpochReady, LeaseAcknowledged, LeaseCommitted, RenewalStarted,
                               RequestHost, Revoked, DeadlineReached, Panic, TapLost, IdentifierOverflow,
                               QuarantineBecameNeutral, Rearm>;
    Value value;

    static InputAuthorityEvent requestSatellite(const SessionID& s, EpochID e, ReadinessSequence r) {
        return {RequestSatellite{s, e, r}};
    }
    static InputAuthorityEvent epochReady(const veltrin::EpochReady& ready) { return {EpochReady{ready}}; }
    static InputAuthorityEvent leaseAcknowledged(const LeaseAcknowledgement& a, ContinuousInstant failbackDeadline) {
        return {LeaseAcknowledged{a, failbackDeadline}};
    }
    static InputAuthorityEvent leaseCommitted(const veltrin::LeaseCommitted& c) { return {LeaseCommitted{c}}; }
    static InputAuthorityEvent renewalStarted(const LeaseFenceIdentity& fence) { return {RenewalStarted{fence}}; }
    static InputAuthorityEvent requestHost(SafetyReason reason, bool quarantineNeutral) {
        return {RequestHost{reason, quarantineNeutral}};
    }
    static InputAuthorityEvent revoked(const LeaseRevoked& r, bool quarantineNeutral) { return {Revoked{r, quarantineNeutral}}; }
    static InputAuthorityEvent deadlineReached(ContinuousInstant now) { return {DeadlineReached{now}}; }
    static InputAuthorityEvent panic(bool quarantineNeutral) { return {Panic{quarantineNeutral}}; }
    static InputAuthorityEvent tapLost(std::optional<ContinuousInstant> failbackDeadline, bool quarantineNeutral) {
        return {TapLost{failbackDeadline, quarantineNeutral}};
    }
    static InputAuthorityEvent identifierOverflow(bool quarantineNeutral) { return {IdentifierOverflow{quarantineNeutral}}; }
    static InputAuthorityEvent quarantineBecameNeutral() { return {QuarantineBecameNeutral{}}; }
    static InputAuthorityEvent rearm() { return {Rearm{}}; }

    bool operator==(const InputAuthorityEvent&) const = default;
};

// What the caller must carry out, in order.
struct InputAuthorityEffect {
    struct BeginEpoch { veltrin::BeginEpoch message; bool operator==(const BeginEpoch&) const = default; };
    struct SendLeaseCommit { LeaseCommit commit; bool operator==(const SendLeaseCommit&) const = default; };
    // Send the satellite a revocation of the epoch (answered by LeaseRevoked).
    struct SendRevoke { RevokeLease revoke; bool operator==(const SendRevoke&) const = default; };
    // Abort the epoch.
    struct AbortEpoch { RevokeLease revoke; bool operator==(const AbortEpoch&) const = default; };
    struct SetRouting { InputRoutingMode routing; bool operator==(const SetRouting&) const = default; };
    struct StopRenewals { bool operator==(const StopRenewals&) const = default; };
    struct ParkHostCursor { bool operator==(const ParkHostCursor&) const = default; };
    struct RestoreHostCursor { bool operator==(const RestoreHostCursor&) const = default; };

    using Value = std::variant<BeginEpoch, SendLeaseCommit, SendRevoke, AbortEpoch, SetRouting, StopRenewals,
                               ParkHostCursor, RestoreHostCursor>;
    Value value;

    static InputAuthorityEffect beginEpoch(const veltrin::BeginEpoch& m) { return {BeginEpoch{m}}; }
    static InputAuthorityEffect sendLeaseCommit(const LeaseCommit& c) { return {SendLeaseCommit{c}}; }
    static InputAuthorityEffect sendRevoke(const RevokeLease& r) { return {SendRevoke{r}}; }
    static InputAuthorityEffect abortEpoch(const RevokeLease& r) { return {AbortEpoch{r}}; }
    static InputAuthorityEffect setRouting(InputRoutingMode m) { return {SetRouting{m}}; }
    static InputAuthorityEffect stopRenewals() { return {StopRenewals{}}; }
    static InputAuthorityEffect parkHostCursor() { return {ParkHostCursor{}}; }
    static InputAuthorityEffect restoreHostCursor() { return {RestoreHostCursor{}}; }

    bool operator==(const InputAuthorityEffect&) const = default;
};

// The host's input authority state machine: which computer should own input, which
// does, where the handover stands and how captured input is routed. One
// operation, handle(), takes an event and returns the ordered effects; an event
// that does not apply changes nothing and returns no effects. It reads no clock:
// times arrive inside events.
//
// A return is finished only when the host's quarantine of physical input is
// neutral and either a clean revocation arrived or the failback deadline passed;
// every finished return restores the host cursor (even if it was never parked).
// A return for a safety reason pauses on the host until rearm. Note: after tapLost
// or identifierOverflow without a failback deadline the machine waits in
// emergencyFailback with no deadline of its own; only a clean revocation (with a
// neutral quarantine) ends it there, so its owner must bound that state itself.
class InputAuthorityMachine {
public:
    InputAuthorityMachine() = default;

    LeaseOwner desiredOwner() const { return desiredOwner_; }
    // Absent while unknown.
    std::optional<LeaseOwner> effectiveOwner() const { return effectiveOwner_; }
    const InputTransferState& state() const { return state_; }
    InputRoutingMode routing() const { return routing_; }

    std::vector<InputAuthorityEffect> handle(const InputAuthorityEvent& event);

    // Equal when every field (the private ones included) is equal.
    bool operator==(const InputAuthorityMachine&) const = default;

private:
    using Effects = std::vector<InputAuthorityEffect>;

    Effects requestSatellite(const InputAuthorityEvent::RequestSatellite& e);
    Effects epochReady(const veltrin::EpochReady& ready);
    Effects renewalStarted(const LeaseFenceIdentity& fence);
    Effects leaseAcknowledged(const InputAuthorityEvent::LeaseAcknowledged& e);
    Effects leaseCommitted(const LeaseFenceIdentity& fence);
    Effects revoked(const LeaseRevoked& revoked, bool quarantineNeutral);
    Effects deadlineReached(ContinuousInstant now);
    Effects tapLost(std::optional<ContinuousInstant> deadline, bool quarantineNeutral);
    Effects identifierOverflow(bool quarantineNeutral);
    Effects quarantineBecameNeutral();
    Effects rearm();
    Effects startReturn(SafetyReason reason, bool quarantineNeutral);
    Effects finishReturn();

    bool matchesCurrentEpoch(const SessionID& sessionID, EpochID epoch) const;
    std::optional<RevokeLease> currentRevoke() const;
    // The state of a return under way with its kind and deadline kept and `reason` as its reason.
    InputTransferState withReason(SafetyReason reason) const;

    LeaseOwner desiredOwner_ = LeaseOwner::host;
    std::optional<LeaseOwner> effectiveOwner_ = LeaseOwner::host;
    InputTransferState state_ = InputTransferState::stableHost();
    InputRoutingMode routing_ = InputRoutingMode::hostPassThrough;
    std::optional<SessionID> sessionID_;
    std::optional<EpochID> epoch_;
    std::optional<ReadinessSequence> readinessSequence_;
    std::optional<std::pair<SessionID, EpochID>> epochReadyFence_;
    std::optional<LeaseFenceIdentity> acknowledgedFence_;
    std::optional<LeaseFenceIdentity> activeFence_;
    std::optional<LeaseFenceIdentity> pendingRenewalFence_;
    std::optional<ContinuousInstant> failbackDeadline_;
    bool returnDeadlineElapsed_ = false;
    bool cleanRevocationReceived_ = false;
    bool quarantineNeutral_ = true;
    SafetyReason returnReason_ = SafetyReason::userRequest;
    bool pauseAfterReturn_ = false;
};

}  // namespace veltrin
