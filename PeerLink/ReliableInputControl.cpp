#include "PeerLink/ReliableInputControl.hpp"

#include <limits>

#include "LeaseModel/LeaseWireCodec.hpp"

namespace veltrin {

std::expected<ReliableEventBatch, ControlProtocolError> ReliableEventBatch::make(
    std::vector<TaggedInputEvent> events) {
    if (events.empty() || events.size() > maximumEventCount) {
        return std::unexpected(ControlProtocolError::invalidBatchCount(static_cast<std::int64_t>(events.size())));
    }
    const LeaseFenceIdentity& fence = events.front().fence;
    std::uint64_t expected = events.front().sequence.rawValue();
    std::size_t encodedSize = 4;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TaggedInputEvent& event = events[i];
        if (event.fence != fence) return std::unexpected(ControlProtocolError::mismatchedBatchFence());
        if (event.sequence.rawValue() != expected) {
            return std::unexpected(ControlProtocolError::nonContiguousBatchSequence());
        }
        if (!event.event.isReliableBatchEvent()) return std::unexpected(ControlProtocolError::invalidBatchEvent());
        auto encoded = LeaseWireCodec::encode(LeaseWirePayload(event));
        if (!encoded) return std::unexpected(ControlProtocolError::invalidLeasePayload());
        encodedSize += 2 + encoded->size();
        if (encodedSize > maximumEncodedBytes) {
            return std::unexpected(ControlProtocolError::batchTooLarge(static_cast<std::int64_t>(encodedSize)));
        }
        if (i + 1 < events.size()) {
            if (expected == std::numeric_limits<std::uint64_t>::max()) {
                return std::unexpected(ControlProtocolError::nonContiguousBatchSequence());
            }
            ++expected;
        }
    }
    return ReliableEventBatch(std::move(events));
}

const LeaseFenceIdentity& ReliableInputControl::fence() const {
    return std::visit(
        [](const auto& item) -> const LeaseFenceIdentity& {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, ReliableEventBatch>) {
                return item.fence();
            } else {
                return item.event().fence;
            }
        },
        value);
}

std::string_view ReliableInputControl::description() const {
    return std::visit([](const auto& item) { return item.description(); }, value);
}

}  // namespace veltrin
