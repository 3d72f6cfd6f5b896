#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "LeaseModel/InputModelError.hpp"

namespace veltrin {

// The codec's own refusals of a captured event; description() is the case name.
class CapturedEventCodecError {
public:
    struct UnsupportedEventType { std::uint32_t type; bool operator==(const UnsupportedEventType&) const = default; };
    struct InvalidPhase { std::int64_t value; bool operator==(const InvalidPhase&) const = default; };
    struct InvalidMomentumPhase { std::int64_t value; bool operator==(const InvalidMomentumPhase&) const = default; };
    struct InvalidClickCount { std::int64_t value; bool operator==(const InvalidClickCount&) const = default; };
    struct InvalidMouseButton { std::int64_t value; bool operator==(const InvalidMouseButton&) const = default; };
    struct SegmentTokenExhausted { bool operator==(const SegmentTokenExhausted&) const = default; };

    using Value = std::variant<UnsupportedEventType, InvalidPhase, InvalidMomentumPhase, InvalidClickCount,
                               InvalidMouseButton, SegmentTokenExhausted>;
    enum class Case : std::uint8_t {
        unsupportedEventType, invalidPhase, invalidMomentumPhase, invalidClickCount, invalidMouseButton,
        segmentTokenExhausted,
    };

    Value value;

    static CapturedEventCodecError unsupportedEventType(std::uint32_t type) { return {UnsupportedEventType{type}}; }
    static CapturedEventCodecError invalidPhase(std::int64_t value) { return {InvalidPhase{value}}; }
    static CapturedEventCodecError invalidMomentumPhase(std::int64_t value) { return {InvalidMomentumPhase{value}}; }
    static CapturedEventCodecError invalidClickCount(std::int64_t value) { return {InvalidClickCount{value}}; }
    static CapturedEventCodecError invalidMouseButton(std::int64_t value) { return {InvalidMouseButton{value}}; }
    static CapturedEventCodecError segmentTokenExhausted() { return {SegmentTokenExhausted{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const CapturedEventCodecError&) const = default;
};

// Why a captured event could not be decoded: the codec's own refusal, or the input
// model's validation error unchanged.
using CapturedEventDecodeError = std::variant<CapturedEventCodecError, InputModelError>;

// The case name of either error.
std::string_view description(const CapturedEventDecodeError& error);

}  // namespace veltrin
