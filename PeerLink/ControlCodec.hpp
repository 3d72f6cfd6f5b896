#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "LeaseModel/InputModelError.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/ControlProtocolError.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// A decoding failure: the protocol's own error, or zeroIdentifier for a
// readiness sequence, epoch or generation that arrives as 0.
using ControlDecodeError = std::variant<ControlProtocolError, InputModelError>;

std::string_view description(const ControlDecodeError& error);

// Binary codec of control messages: version byte 1, wire type 1...18, then the
// body, big-endian, never padded. Lease messages and input travel as a 16-bit
// length followed by their lease wire bytes. Every rule checked when encoding
// is checked again when decoding. Stateless; safe on any thread.
struct ControlCodec {
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t maximumFrameBytes = 65536;

    static std::expected<Bytes, ControlProtocolError> encode(const ControlMessage& message);
    // Total over any input: a message or the first failure in wire order. A
    // JSON body (first byte '{') fails at the version byte.
    static std::expected<ControlMessage, ControlDecodeError> decode(ByteView bytes);
};

}  // namespace veltrin
