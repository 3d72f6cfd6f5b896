#pragma once

#include <cstdint>
#include <variant>

namespace veltrin {

// The frame codec's error: a value with equality and no text of its own.
class InjectorIPCCodecError {
public:
    // A frame longer than the largest frame; carries the frame length.
    struct FrameTooLarge { std::int64_t length; bool operator==(const FrameTooLarge&) const = default; };
    // Fewer bytes than the header or a read needs; carries the length of the bytes being read.
    struct FrameTooShort { std::int64_t length; bool operator==(const FrameTooShort&) const = default; };
    // A header version other than the protocol version; carries the version found.
    struct UnsupportedVersion { std::uint16_t version; bool operator==(const UnsupportedVersion&) const = default; };
    // A kind byte neither 1 nor 2, or a frame of the other kind; carries the kind byte.
    struct InvalidFrameKind { std::uint8_t kind; bool operator==(const InvalidFrameKind&) const = default; };
    // An operation byte outside 1...12.
    struct InvalidOperation { std::uint8_t operation; bool operator==(const InvalidOperation&) const = default; };
    // A declared payload length that differs from the bytes present.
    struct InvalidPayloadLength {
        std::int64_t declared;
        std::int64_t actual;
        bool operator==(const InvalidPayloadLength&) const = default;
    };
    // A batch or batch result count outside 1...128.
    struct InvalidBatchCount { std::int64_t count; bool operator==(const InvalidBatchCount&) const = default; };
    // Reliable batch JSON over the byte limit; carries the byte count.
    struct BatchTooLarge { std::int64_t length; bool operator==(const BatchTooLarge&) const = default; };
    struct InvalidMagic { bool operator==(const InvalidMagic&) const = default; };
    struct ZeroRequestID { bool operator==(const ZeroRequestID&) const = default; };
    // A payload or body that is not valid JSON of the expected shape, fails value validation or
    // has a bad status byte.
    struct MalformedPayload { bool operator==(const MalformedPayload&) const = default; };
    // Bytes present where the operation carries none.
    struct UnexpectedPayload { bool operator==(const UnexpectedPayload&) const = default; };
    // A batch event that is not a key, modifier-flag or mouse-button event.
    struct NonReliableEvent { bool operator==(const NonReliableEvent&) const = default; };
    struct MismatchedBatchFence { bool operator==(const MismatchedBatchFence&) const = default; };
    struct NonContiguousBatchSequence { bool operator==(const NonContiguousBatchSequence&) const = default; };
    // A response that does not belong to the operation in its header.
    struct ResponseOperationMismatch { bool operator==(const ResponseOperationMismatch&) const = default; };
    // A motion receipt whose watermark is the virgin watermark.
    struct InvalidMotionReceipt { bool operator==(const InvalidMotionReceipt&) const = default; };

    using Value = std::variant<FrameTooLarge, FrameTooShort, UnsupportedVersion, InvalidFrameKind, InvalidOperation,
                               InvalidPayloadLength, InvalidBatchCount, BatchTooLarge, InvalidMagic, ZeroRequestID,
                               MalformedPayload, UnexpectedPayload, NonReliableEvent, MismatchedBatchFence,
                               NonContiguousBatchSequence, ResponseOperationMismatch, InvalidMotionReceipt>;

    enum class Case : std::uint8_t {
        frameTooLarge, frameTooShort, unsupportedVersion, invalidFrameKind, invalidOperation, invalidPayloadLength,
        invalidBatchCount, batchTooLarge, invalidMagic, zeroRequestID, malformedPayload, unexpectedPayload,
        nonReliableEvent, mismatchedBatchFence, nonContiguousBatchSequence, responseOperationMismatch,
        invalidMotionReceipt,
    };

    Value value;

    static InjectorIPCCodecError frameTooLarge(std::int64_t length) { return {FrameTooLarge{length}}; }
    static InjectorIPCCodecError frameTooShort(std::int64_t length) { return {FrameTooShort{length}}; }
    static InjectorIPCCodecError unsupportedVersion(std::uint16_t version) { return {UnsupportedVersion{version}}; }
    static InjectorIPCCodecError invalidFrameKind(std::uint8_t kind) { return {InvalidFrameKind{kind}}; }
    static InjectorIPCCodecError invalidOperation(std::uint8_t operation) { return {InvalidOperation{operation}}; }
    static InjectorIPCCodecError invalidPayloadLength(std::int64_t declared, std::int64_t actual) {
        return {InvalidPayloadLength{declared, actual}};
    }
    static InjectorIPCCodecError invalidBatchCount(std::int64_t count) { return {InvalidBatchCount{count}}; }
    static InjectorIPCCodecError batchTooLarge(std::int64_t length) { return {BatchTooLarge{length}}; }
    static InjectorIPCCodecError invalidMagic() { return {InvalidMagic{}}; }
    static InjectorIPCCodecError zeroRequestID() { return {ZeroRequestID{}}; }
    static InjectorIPCCodecError malformedPayload() { return {MalformedPayload{}}; }
    static InjectorIPCCodecError unexpectedPayload() { return {UnexpectedPayload{}}; }
    static InjectorIPCCodecError nonReliableEvent() { return {NonReliableEvent{}}; }
    static InjectorIPCCodecError mismatchedBatchFence() { return {MismatchedBatchFence{}}; }
    static InjectorIPCCodecError nonContiguousBatchSequence() { return {NonContiguousBatchSequence{}}; }
    static InjectorIPCCodecError responseOperationMismatch() { return {ResponseOperationMismatch{}}; }
    static InjectorIPCCodecError invalidMotionReceipt() { return {InvalidMotionReceipt{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }

    bool operator==(const InjectorIPCCodecError&) const = default;
};

}  // namespace veltrin
