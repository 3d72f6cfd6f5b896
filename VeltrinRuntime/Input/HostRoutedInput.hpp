#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"

namespace veltrin {

// How a routed event travels to the satellite.
enum class HostInputDeliveryClass : std::uint8_t { reliableBatch = 1, pointerBarrier = 2, scrollBoundary = 3, motion = 4 };

// One consumed event bound for the satellite, pending in the router under `routeID`
// until the link has taken it.
struct HostRoutedInput {
    std::uint64_t routeID = 0;
    LeaseFenceIdentity fence;
    // A mouse button, or a key or flags change after motion: the sequence of the pointer barrier
    // sent ahead of it, closing that motion.
    std::optional<ReliableSequence> pointerBarrierSequence{};
    // Every event that travels reliably.
    std::optional<ReliableSequence> reliableSequence{};
    InputStateVersion inputStateVersion;
    InputEvent event;
    HostInputDeliveryClass deliveryClass = HostInputDeliveryClass::reliableBatch;
    ContinuousInstant capturedAt;
    std::uint64_t loadedResourceGeneration = 0;

    // {fence, reliable sequence, version, event}, or absent without a reliable sequence.
    std::optional<TaggedInputEvent> taggedReliableEvent() const;

    bool operator==(const HostRoutedInput&) const = default;
};

// One event held while a renewal is under way.
struct HostHoldReceipt {
    std::uint64_t holdID = 0;
    InputStateVersion inputStateVersion;
    std::uint64_t resourceGeneration = 0;

    bool operator==(const HostHoldReceipt&) const = default;
};

// The held events routed by a renewal's commit, in hold order, and how many held
// motion events had expired and were dropped.
struct HostHoldDrainResult {
    std::vector<HostRoutedInput> routed;
    std::int64_t droppedExpiredMotionCount = 0;

    bool operator==(const HostHoldDrainResult&) const = default;
};

}  // namespace veltrin
