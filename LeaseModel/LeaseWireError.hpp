#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace veltrin {

// Errors of the lease wire layer (the binary lease codec and the renewal's
// time-to-live rule). description() is the case name.
class LeaseWireError {
public:
    struct PayloadTooLarge { std::int64_t count; bool operator==(const PayloadTooLarge&) const = default; };
    struct UnsupportedVersion { std::uint8_t byte; bool operator==(const UnsupportedVersion&) const = default; };
    struct UnknownMessage { std::uint8_t byte; bool operator==(const UnknownMessage&) const = default; };
    struct UnknownEvent { std::uint8_t byte; bool operator==(const UnknownEvent&) const = default; };
    struct UnknownEnum { std::uint8_t byte; bool operator==(const UnknownEnum&) const = default; };
    struct InvalidBoolean { std::uint8_t byte; bool operator==(const InvalidBoolean&) const = default; };
    struct InvalidTTL { std::uint16_t value; bool operator==(const InvalidTTL&) const = default; };
    struct EmptyPayload { bool operator==(const EmptyPayload&) const = default; };
    struct Truncated { bool operator==(const Truncated&) const = default; };
    struct TrailingBytes { bool operator==(const TrailingBytes&) const = default; };
    struct InvalidReliableEvent { bool operator==(const InvalidReliableEvent&) const = default; };

    using Value = std::variant<PayloadTooLarge, UnsupportedVersion, UnknownMessage, UnknownEvent, UnknownEnum,
                               InvalidBoolean, InvalidTTL, EmptyPayload, Truncated, TrailingBytes,
                               InvalidReliableEvent>;

    enum class Case : std::uint8_t {
        payloadTooLarge, unsupportedVersion, unknownMessage, unknownEvent, unknownEnum, invalidBoolean,
        invalidTTL, emptyPayload, truncated, trailingBytes, invalidReliableEvent,
    };

    Value value;

    static LeaseWireError payloadTooLarge(std::int64_t count) { return {PayloadTooLarge{count}}; }
    static LeaseWireError unsupportedVersion(std::uint8_t byte) { return {UnsupportedVersion{byte}}; }
    static LeaseWireError unknownMessage(std::uint8_t byte) { return {UnknownMessage{byte}}; }
    static LeaseWireError unknownEvent(std::uint8_t byte) { return {UnknownEvent{byte}}; }
    static LeaseWireError unknownEnum(std::uint8_t byte) { return {UnknownEnum{byte}}; }
    static LeaseWireError invalidBoolean(std::uint8_t byte) { return {InvalidBoolean{byte}}; }
    static LeaseWireError invalidTTL(std::uint16_t value) { return {InvalidTTL{value}}; }
    static LeaseWireError emptyPayload() { return {EmptyPayload{}}; }
    static LeaseWireError truncated() { return {Truncated{}}; }
    static LeaseWireError trailingBytes() { return {TrailingBytes{}}; }
    static LeaseWireError invalidReliableEvent() { return {InvalidReliableEvent{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const LeaseWireError&) const = default;
};

}  // namespace veltrin
