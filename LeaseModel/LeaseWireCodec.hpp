#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/LeaseWireError.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The twelve payloads of the binary lease codec, in case order (the wire kinds
// follow a different order: see LeaseWireCodec::wireKind). Cases: beginEpoch,
// epochReady, renewal, acknowledgement, commit, committed, revoke, revoked,
// reliableEvent, pointerBarrier, scrollBoundary, motionSnapshot.
using LeaseWirePayload = std::variant<BeginEpoch, EpochReady, LeaseRenewal, LeaseAcknowledgement, LeaseCommit,
                                      LeaseCommitted, RevokeLease, LeaseRevoked, TaggedInputEvent,
                                      PointerBarrierOperation, ScrollBoundaryOperation, MotionSnapshot>;

// The payload's case name ("beginEpoch" ... "motionSnapshot"), never its content.
std::string_view description(const LeaseWirePayload& payload);

// A codec failure: the wire layer's own error, or the model error of a value that
// breaks the model's rules (passed through unchanged).
using LeaseWireCodecError = std::variant<LeaseWireError, InputModelError>;
std::string_view description(const LeaseWireCodecError& error);

// Binary form of lease messages, tagged input and motion, shared by both machines:
// version byte 1, kind byte 1...12, big-endian body, at most 512 bytes. Stateless;
// both operations are pure and may run on any thread.
struct LeaseWireCodec {
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t maximumPayloadBytes = 512;

    // The payload's bytes, checked at least as strictly as decode() checks them.
    static std::expected<Bytes, LeaseWireCodecError> encode(const LeaseWirePayload& payload);
    // Total over any input: a payload, or the first failure in wire order.
    static std::expected<LeaseWirePayload, LeaseWireCodecError> decode(ByteView bytes);

    // The wire kind of a payload's case (beginEpoch 9, epochReady 1, ..., motionSnapshot 12).
    static std::uint8_t wireKind(const LeaseWirePayload& payload);
};

}  // namespace veltrin
