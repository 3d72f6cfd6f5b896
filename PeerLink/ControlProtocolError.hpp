#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace veltrin {

// Failures of the link's control messages and their codec. description() is
// the case name, never the payload.
class ControlProtocolError {
public:
    struct PayloadTooLarge { std::int64_t count; bool operator==(const PayloadTooLarge&) const = default; };
    struct UnsupportedVersion { std::uint8_t byte; bool operator==(const UnsupportedVersion&) const = default; };
    struct UnknownMessage { std::uint8_t byte; bool operator==(const UnknownMessage&) const = default; };
    struct UnknownEnum { std::uint8_t byte; bool operator==(const UnknownEnum&) const = default; };
    struct UnknownCapabilities { std::uint16_t value; bool operator==(const UnknownCapabilities&) const = default; };
    struct UnknownReadinessFlags { std::uint16_t value; bool operator==(const UnknownReadinessFlags&) const = default; };
    struct InvalidBoolean { std::uint8_t byte; bool operator==(const InvalidBoolean&) const = default; };
    struct InvalidBatchCount { std::int64_t count; bool operator==(const InvalidBatchCount&) const = default; };
    struct BatchTooLarge { std::int64_t count; bool operator==(const BatchTooLarge&) const = default; };
    struct EmptyPayload { bool operator==(const EmptyPayload&) const = default; };
    struct InvalidCapabilitiesCombination { bool operator==(const InvalidCapabilitiesCombination&) const = default; };
    struct Truncated { bool operator==(const Truncated&) const = default; };
    struct TrailingBytes { bool operator==(const TrailingBytes&) const = default; };
    struct InvalidReadiness { bool operator==(const InvalidReadiness&) const = default; };
    struct MismatchedBatchFence { bool operator==(const MismatchedBatchFence&) const = default; };
    struct NonContiguousBatchSequence { bool operator==(const NonContiguousBatchSequence&) const = default; };
    struct InvalidBatchEvent { bool operator==(const InvalidBatchEvent&) const = default; };
    struct InvalidPointerBarrier { bool operator==(const InvalidPointerBarrier&) const = default; };
    struct InvalidScrollBoundary { bool operator==(const InvalidScrollBoundary&) const = default; };
    struct InvalidLeasePayload { bool operator==(const InvalidLeasePayload&) const = default; };
    struct UnexpectedLeasePayload { bool operator==(const UnexpectedLeasePayload&) const = default; };
    struct ZeroMotionSequence { bool operator==(const ZeroMotionSequence&) const = default; };
    struct InvalidMotionOffer { bool operator==(const InvalidMotionOffer&) const = default; };
    struct InvalidMotionHealth { bool operator==(const InvalidMotionHealth&) const = default; };

    using Value = std::variant<PayloadTooLarge, UnsupportedVersion, UnknownMessage, UnknownEnum, UnknownCapabilities,
                               UnknownReadinessFlags, InvalidBoolean, InvalidBatchCount, BatchTooLarge, EmptyPayload,
                               InvalidCapabilitiesCombination, Truncated, TrailingBytes, InvalidReadiness,
                               MismatchedBatchFence, NonContiguousBatchSequence, InvalidBatchEvent,
                               InvalidPointerBarrier, InvalidScrollBoundary, InvalidLeasePayload,
                               UnexpectedLeasePayload, ZeroMotionSequence, InvalidMotionOffer, InvalidMotionHealth>;

    // The case, in declaration order (the index of `value`).
    enum class Case : std::uint8_t {
        payloadTooLarge, unsupportedVersion, unknownMessage, unknownEnum, unknownCapabilities,
        unknownReadinessFlags, invalidBoolean, invalidBatchCount, batchTooLarge, emptyPayload,
        invalidCapabilitiesCombination, truncated, trailingBytes, invalidReadiness, mismatchedBatchFence,
        nonContiguousBatchSequence, invalidBatchEvent, invalidPointerBarrier, invalidScrollBoundary,
        invalidLeasePayload, unexpectedLeasePayload, zeroMotionSequence, invalidMotionOffer, invalidMotionHealth,
    };

    Value value;

    static ControlProtocolError payloadTooLarge(std::int64_t count) { return {PayloadTooLarge{count}}; }
    static ControlProtocolError unsupportedVersion(std::uint8_t byte) { return {UnsupportedVersion{byte}}; }
    static ControlProtocolError unknownMessage(std::uint8_t byte) { return {UnknownMessage{byte}}; }
    static ControlProtocolError unknownEnum(std::uint8_t byte) { return {UnknownEnum{byte}}; }
    static ControlProtocolError unknownCapabilities(std::uint16_t value) { return {UnknownCapabilities{value}}; }
    static ControlProtocolError unknownReadinessFlags(std::uint16_t value) { return {UnknownReadinessFlags{value}}; }
    static ControlProtocolError invalidBoolean(std::uint8_t byte) { return {InvalidBoolean{byte}}; }
    static ControlProtocolError invalidBatchCount(std::int64_t count) { return {InvalidBatchCount{count}}; }
    static ControlProtocolError batchTooLarge(std::int64_t count) { return {BatchTooLarge{count}}; }
    static ControlProtocolError emptyPayload() { return {EmptyPayload{}}; }
    static ControlProtocolError invalidCapabilitiesCombination() { return {InvalidCapabilitiesCombination{}}; }
    static ControlProtocolError truncated() { return {Truncated{}}; }
    static ControlProtocolError trailingBytes() { return {TrailingBytes{}}; }
    static ControlProtocolError invalidReadiness() { return {InvalidReadiness{}}; }
    static ControlProtocolError mismatchedBatchFence() { return {MismatchedBatchFence{}}; }
    static ControlProtocolError nonContiguousBatchSequence() { return {NonContiguousBatchSequence{}}; }
    static ControlProtocolError invalidBatchEvent() { return {InvalidBatchEvent{}}; }
    static ControlProtocolError invalidPointerBarrier() { return {InvalidPointerBarrier{}}; }
    static ControlProtocolError invalidScrollBoundary() { return {InvalidScrollBoundary{}}; }
    static ControlProtocolError invalidLeasePayload() { return {InvalidLeasePayload{}}; }
    static ControlProtocolError unexpectedLeasePayload() { return {UnexpectedLeasePayload{}}; }
    static ControlProtocolError zeroMotionSequence() { return {ZeroMotionSequence{}}; }
    static ControlProtocolError invalidMotionOffer() { return {InvalidMotionOffer{}}; }
    static ControlProtocolError invalidMotionHealth() { return {InvalidMotionHealth{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const ControlProtocolError&) const = default;
};

}  // namespace veltrin
