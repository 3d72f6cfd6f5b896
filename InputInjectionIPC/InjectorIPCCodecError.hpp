#pragma once

#include <cstdint>
#include <variant>

namespace veltrin {

// Cases of the frame codec's error, one type each (an error value with equality and no text).
namespace InjectorIPCCodecErrorCase {
// A frame longer than the largest frame; carries the frame length.
struct frameTooLarge { std::int64_t length; friend bool operator==(const frameTooLarge&, const frameTooLarge&) = default; };
// Fewer bytes than the header or a read needs; carries the length of the bytes being read.
struct frameTooShort { std::int64_t length; friend bool operator==(const frameTooShort&, const frameTooShort&) = default; };
// A header version other than the protocol version; carries the version found.
struct unsupportedVersion { std::uint16_t version; friend bool operator==(const unsupportedVersion&, const unsupportedVersion&) = default; };
// A kind byte neither 1 nor 2, or a frame of the other kind; carries the kind byte.
struct invalidFrameKind { std::uint8_t kind; friend bool operator==(const invalidFrameKind&, const invalidFrameKind&) = default; };
// An operation byte outside 1...12.
struct invalidOperation { std::uint8_t operation; friend bool operator==(const invalidOperation&, const invalidOperation&) = default; };
// A declared payload length that differs from the bytes present.
struct invalidPayloadLength {
    std::int64_t declared;
    std::int64_t actual;
    friend bool operator==(const invalidPayloadLength&, const invalidPayloadLength&) = default;
};
// A batch or batch result count outside 1...128.
struct invalidBatchCount { std::int64_t count; friend bool operator==(const invalidBatchCount&, const invalidBatchCount&) = default; };
// Reliable batch JSON over the byte limit; carries the byte count.
struct batchTooLarge { std::int64_t length; friend bool operator==(const batchTooLarge&, const batchTooLarge&) = default; };
struct invalidMagic { friend bool operator==(const invalidMagic&, const invalidMagic&) = default; };
struct zeroRequestID { friend bool operator==(const zeroRequestID&, const zeroRequestID&) = default; };
// A payload or body that is not valid JSON of the expected shape, fails validation, or has a bad status byte.
struct malformedPayload { friend bool operator==(const malformedPayload&, const malformedPayload&) = default; };
// Bytes present where the operation carries none.
struct unexpectedPayload { friend bool operator==(const unexpectedPayload&, const unexpectedPayload&) = default; };
// A batch event that is not a key, modifier-flag or mouse-button event.
struct nonReliableEvent { friend bool operator==(const nonReliableEvent&, const nonReliableEvent&) = default; };
struct mismatchedBatchFence { friend bool operator==(const mismatchedBatchFence&, const mismatchedBatchFence&) = default; };
struct nonContiguousBatchSequence {
    friend bool operator==(const nonContiguousBatchSequence&, const nonContiguousBatchSequence&) = default;
};
// A response that does not belong to the operation in its header.
struct responseOperationMismatch {
    friend bool operator==(const responseOperationMismatch&, const responseOperationMismatch&) = default;
};
// A motion receipt whose watermark is the virgin watermark.
struct invalidMotionReceipt { friend bool operator==(const invalidMotionReceipt&, const invalidMotionReceipt&) = default; };
}  // namespace InjectorIPCCodecErrorCase

using InjectorIPCCodecError = std::variant<
    InjectorIPCCodecErrorCase::frameTooLarge, InjectorIPCCodecErrorCase::frameTooShort,
    InjectorIPCCodecErrorCase::unsupportedVersion, InjectorIPCCodecErrorCase::invalidFrameKind,
    InjectorIPCCodecErrorCase::invalidOperation, InjectorIPCCodecErrorCase::invalidPayloadLength,
    InjectorIPCCodecErrorCase::invalidBatchCount, InjectorIPCCodecErrorCase::batchTooLarge,
    InjectorIPCCodecErrorCase::invalidMagic, InjectorIPCCodecErrorCase::zeroRequestID,
    InjectorIPCCodecErrorCase::malformedPayload, InjectorIPCCodecErrorCase::unexpectedPayload,
    InjectorIPCCodecErrorCase::nonReliableEvent, InjectorIPCCodecErrorCase::mismatchedBatchFence,
    InjectorIPCCodecErrorCase::nonContiguousBatchSequence, InjectorIPCCodecErrorCase::responseOperationMismatch,
    InjectorIPCCodecErrorCase::invalidMotionReceipt>;

}  // namespace veltrin
