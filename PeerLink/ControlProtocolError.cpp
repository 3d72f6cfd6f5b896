#include "PeerLink/ControlProtocolError.hpp"

#include <array>

namespace veltrin {

std::string_view ControlProtocolError::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "payloadTooLarge", "unsupportedVersion", "unknownMessage", "unknownEnum", "unknownCapabilities",
        "unknownReadinessFlags", "invalidBoolean", "invalidBatchCount", "batchTooLarge", "emptyPayload",
        "invalidCapabilitiesCombination", "truncated", "trailingBytes", "invalidReadiness", "mismatchedBatchFence",
        "nonContiguousBatchSequence", "invalidBatchEvent", "invalidPointerBarrier", "invalidScrollBoundary",
        "invalidLeasePayload", "unexpectedLeasePayload", "zeroMotionSequence", "invalidMotionOffer",
        "invalidMotionHealth",
    };
    return names[value.index()];
}

}  // namespace veltrin
