#include "PeerLink/ControlMessage.hpp"

#include <array>

#include "Toolkit/Overloaded.hpp"

namespace veltrin {

ControlMessage ControlMessage::reliableInput(ReliableInputControl item) {
    return std::visit([](auto&& payload) { return ControlMessage{std::move(payload)}; }, std::move(item.value));
}

std::string_view ControlMessage::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "capabilities",   "inputReadiness",  "beginEpoch",      "epochReady",         "leaseRenewal",
        "leaseAcknowledgement", "leaseCommit", "leaseCommitted", "revoke",            "revoked",
        "abortEpoch",     "panicHost",       "reliableEventBatch", "pointerBarrier",  "scrollBoundary",
        "motionLaneOffer", "motionLaneReady", "motionLaneHealth",
    };
    return names[value.index()];
}

std::optional<SessionID> ControlMessage::sessionID() const {
    return std::visit(
        Overloaded{
            [](const LinkCapabilities&) -> std::optional<SessionID> { return std::nullopt; },
            [](const InputReadiness& m) -> std::optional<SessionID> { return m.sessionID(); },
            [](const LeaseRenewal& m) -> std::optional<SessionID> { return m.fence().sessionID; },
            [](const LeaseAcknowledgement& m) -> std::optional<SessionID> { return m.fence.sessionID; },
            [](const LeaseCommit& m) -> std::optional<SessionID> { return m.fence.sessionID; },
            [](const LeaseCommitted& m) -> std::optional<SessionID> { return m.fence.sessionID; },
            [](const ReliableEventBatch& m) -> std::optional<SessionID> { return m.fence().sessionID; },
            [](const PointerBarrierControl& m) -> std::optional<SessionID> { return m.event().fence.sessionID; },
            [](const ScrollBoundaryControl& m) -> std::optional<SessionID> { return m.event().fence.sessionID; },
            [](const MotionLaneOffer& m) -> std::optional<SessionID> { return m.sessionID(); },
            [](const MotionLaneHealth& m) -> std::optional<SessionID> { return m.sessionID(); },
            [](const auto& m) -> std::optional<SessionID> { return m.sessionID; },
        },
        value);
}

std::optional<ReliableInputControl> ControlMessage::asReliableInput() const {
    if (const auto* batch = get<ReliableEventBatch>()) return ReliableInputControl::batch(*batch);
    if (const auto* barrier = get<PointerBarrierControl>()) return ReliableInputControl::pointerBarrier(*barrier);
    if (const auto* boundary = get<ScrollBoundaryControl>()) return ReliableInputControl::scrollBoundary(*boundary);
    return std::nullopt;
}

}  // namespace veltrin
