#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/AbortEpochControl.hpp"
#include "PeerLink/InputReadiness.hpp"
#include "PeerLink/LinkCapabilities.hpp"
#include "PeerLink/MotionLaneMessages.hpp"
#include "PeerLink/PanicHostControl.hpp"
#include "PeerLink/ReliableInputControl.hpp"
#include "Toolkit/Hashing.hpp"

namespace veltrin {

// Everything the two computers say about input once the link is authenticated. The
// wire type of a case is its position plus one (capabilities 1 ...
// motionLaneHealth 18). Descriptions show the case name, never the payload.
struct ControlMessage {
    using Value = std::variant<LinkCapabilities, InputReadiness, BeginEpoch, EpochReady, LeaseRenewal,
                               LeaseAcknowledgement, LeaseCommit, LeaseCommitted, RevokeLease, LeaseRevoked,
                               AbortEpochControl, PanicHostControl, ReliableEventBatch, PointerBarrierControl,
                               ScrollBoundaryControl, MotionLaneOffer, MotionLaneReady, MotionLaneHealth>;

    enum class Case : std::uint8_t {
        capabilities, inputReadiness, beginEpoch, epochReady, leaseRenewal, leaseAcknowledgement, leaseCommit,
        leaseCommitted, revoke, revoked, abortEpoch, panicHost, reliableEventBatch, pointerBarrier, scrollBoundary,
        motionLaneOffer, motionLaneReady, motionLaneHealth,
    };

    Value value;

    static ControlMessage capabilities(LinkCapabilities v) { return {v}; }
    static ControlMessage inputReadiness(InputReadiness v) { return {std::move(v)}; }
    static ControlMessage beginEpoch(BeginEpoch v) { return {std::move(v)}; }
    static ControlMessage epochReady(EpochReady v) { return {std::move(v)}; }
    static ControlMessage leaseRenewal(LeaseRenewal v) { return {std::move(v)}; }
    static ControlMessage leaseAcknowledgement(LeaseAcknowledgement v) { return {std::move(v)}; }
    static ControlMessage leaseCommit(LeaseCommit v) { return {std::move(v)}; }
    static ControlMessage leaseCommitted(LeaseCommitted v) { return {std::move(v)}; }
    static ControlMessage revoke(RevokeLease v) { return {std::move(v)}; }
    static ControlMessage revoked(LeaseRevoked v) { return {std::move(v)}; }
    static ControlMessage abortEpoch(AbortEpochControl v) { return {std::move(v)}; }
    static ControlMessage panicHost(PanicHostControl v) { return {std::move(v)}; }
    static ControlMessage reliableEventBatch(ReliableEventBatch v) { return {std::move(v)}; }
    static ControlMessage pointerBarrier(PointerBarrierControl v) { return {std::move(v)}; }
    static ControlMessage scrollBoundary(ScrollBoundaryControl v) { return {std::move(v)}; }
    static ControlMessage motionLaneOffer(MotionLaneOffer v) { return {std::move(v)}; }
    static ControlMessage motionLaneReady(MotionLaneReady v) { return {std::move(v)}; }
    static ControlMessage motionLaneHealth(MotionLaneHealth v) { return {std::move(v)}; }

    // The control message of a reliable input item (same case name).
    static ControlMessage reliableInput(ReliableInputControl item);

    Case kind() const { return static_cast<Case>(value.index()); }
    std::uint8_t wireType() const { return static_cast<std::uint8_t>(value.index() + 1); }
    // The case name, "capabilities" ... "motionLaneHealth".
    std::string_view description() const;

    // The link session the message names (its session field, or its fence's
    // session); nothing for capabilities.
    std::optional<SessionID> sessionID() const;
    // The reliable input item for reliableEventBatch, pointerBarrier and scrollBoundary.
    std::optional<ReliableInputControl> asReliableInput() const;

    template <typename T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const ControlMessage&) const = default;
};

}  // namespace veltrin

// By case and payload, as equality.
template <>
struct std::hash<veltrin::ControlMessage> {
    std::size_t operator()(const veltrin::ControlMessage& v) const noexcept {
        return std::visit([&](const auto& payload) { return veltrin::hashValues(v.wireType(), payload); }, v.value);
    }
};
