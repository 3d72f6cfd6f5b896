#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <variant>
#include <vector>

#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "PeerLink/ControlProtocolError.hpp"
#include "Toolkit/Hashing.hpp"

namespace veltrin {

// Key, modifier and mouse-button events that travel together under one lease
// fence with gap-free sequence numbers. Pointer motion and scrolling never
// ride in a batch.
class ReliableEventBatch {
public:
    static constexpr std::size_t maximumEventCount = 128;
    // The encoded batch message: 4 bytes plus, per event, a 2-byte length and its lease encoding.
    static constexpr std::size_t maximumEncodedBytes = 32768;

    // Checks, event by event from the first: count 1...128 (invalidBatchCount),
    // the first event's fence (mismatchedBatchFence), sequence first + i
    // (nonContiguousBatchSequence), a batchable event (invalidBatchEvent), a lease
    // encoding (invalidLeasePayload), the running encoded size (batchTooLarge),
    // and a next sequence that still fits (nonContiguousBatchSequence).
    static std::expected<ReliableEventBatch, ControlProtocolError> make(std::vector<TaggedInputEvent> events);

    const LeaseFenceIdentity& fence() const { return events_.front().fence; }
    const std::vector<TaggedInputEvent>& events() const { return events_; }
    std::string_view description() const { return "reliableEventBatch"; }

    bool operator==(const ReliableEventBatch&) const = default;

private:
    explicit ReliableEventBatch(std::vector<TaggedInputEvent> events) : events_(std::move(events)) {}
    std::vector<TaggedInputEvent> events_;
};

// A pointer barrier on the reliable path; the operation was validated when it was built.
struct PointerBarrierControl {
    PointerBarrierOperation operation;

    const TaggedInputEvent& event() const { return operation.event(); }
    std::string_view description() const { return "pointerBarrier"; }
    bool operator==(const PointerBarrierControl&) const = default;
};

// A scroll boundary on the reliable path; the operation was validated when it was built.
struct ScrollBoundaryControl {
    ScrollBoundaryOperation operation;

    const TaggedInputEvent& event() const { return operation.event(); }
    std::string_view description() const { return "scrollBoundary"; }
    bool operator==(const ScrollBoundaryControl&) const = default;
};

// One reliable input item as the host's capture path submits it and the
// satellite receives it: a batch, a pointer barrier or a scroll boundary.
struct ReliableInputControl {
    std::variant<ReliableEventBatch, PointerBarrierControl, ScrollBoundaryControl> value;

    static ReliableInputControl batch(ReliableEventBatch b) { return {std::move(b)}; }
    static ReliableInputControl pointerBarrier(PointerBarrierControl c) { return {std::move(c)}; }
    static ReliableInputControl scrollBoundary(ScrollBoundaryControl c) { return {std::move(c)}; }

    // The batch's fence, or the fence of the operation's event.
    const LeaseFenceIdentity& fence() const;
    // The payload's description; never its content.
    std::string_view description() const;

    bool operator==(const ReliableInputControl&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::ReliableEventBatch> {
    std::size_t operator()(const veltrin::ReliableEventBatch& v) const noexcept {
        std::size_t seed = 0;
        for (const auto& event : v.events()) veltrin::hashCombine(seed, event);
        return seed;
    }
};
template <>
struct std::hash<veltrin::PointerBarrierControl> {
    std::size_t operator()(const veltrin::PointerBarrierControl& v) const noexcept {
        return veltrin::hashValues(v.operation);
    }
};
template <>
struct std::hash<veltrin::ScrollBoundaryControl> {
    std::size_t operator()(const veltrin::ScrollBoundaryControl& v) const noexcept {
        return veltrin::hashValues(v.operation);
    }
};
template <>
struct std::hash<veltrin::ReliableInputControl> {
    std::size_t operator()(const veltrin::ReliableInputControl& v) const noexcept {
        return std::visit([&](const auto& payload) { return veltrin::hashValues(v.value.index(), payload); }, v.value);
    }
};
