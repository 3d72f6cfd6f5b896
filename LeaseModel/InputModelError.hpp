#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace veltrin {

// Validation errors of the input and lease model. Cases keep their declaration
// order; description() is the case name, never the payload.
class InputModelError {
public:
    struct InvalidSessionIDLength { std::int64_t count; bool operator==(const InvalidSessionIDLength&) const = default; };
    struct InvalidFlags { std::uint64_t flags; bool operator==(const InvalidFlags&) const = default; };
    struct InvalidKeyCode { std::uint16_t code; bool operator==(const InvalidKeyCode&) const = default; };
    struct InvalidMouseButton { std::uint8_t button; bool operator==(const InvalidMouseButton&) const = default; };
    struct InvalidClickCount { std::uint8_t count; bool operator==(const InvalidClickCount&) const = default; };
    struct InvalidWheelCount { std::uint8_t count; bool operator==(const InvalidWheelCount&) const = default; };
    struct ZeroIdentifier { bool operator==(const ZeroIdentifier&) const = default; };
    struct IdentifierOverflow { bool operator==(const IdentifierOverflow&) const = default; };
    struct InvalidDelta { bool operator==(const InvalidDelta&) const = default; };
    struct InvalidScrollComponent { bool operator==(const InvalidScrollComponent&) const = default; };
    struct InvalidScrollSemantics { bool operator==(const InvalidScrollSemantics&) const = default; };
    struct InvalidSegmentToken { bool operator==(const InvalidSegmentToken&) const = default; };
    struct MismatchedEpoch { bool operator==(const MismatchedEpoch&) const = default; };
    struct StateVersionRegression { bool operator==(const StateVersionRegression&) const = default; };
    struct InvalidMotionSnapshot { bool operator==(const InvalidMotionSnapshot&) const = default; };
    struct InvalidMotionAnchorClosure { bool operator==(const InvalidMotionAnchorClosure&) const = default; };
    struct InvalidPointerBarrier { bool operator==(const InvalidPointerBarrier&) const = default; };
    struct InvalidScrollBoundary { bool operator==(const InvalidScrollBoundary&) const = default; };

    using Value = std::variant<InvalidSessionIDLength, InvalidFlags, InvalidKeyCode, InvalidMouseButton,
                               InvalidClickCount, InvalidWheelCount, ZeroIdentifier, IdentifierOverflow,
                               InvalidDelta, InvalidScrollComponent, InvalidScrollSemantics,
                               InvalidSegmentToken, MismatchedEpoch, StateVersionRegression,
                               InvalidMotionSnapshot, InvalidMotionAnchorClosure, InvalidPointerBarrier,
                               InvalidScrollBoundary>;

    // The case, in declaration order (the index of `value`).
    enum class Case : std::uint8_t {
        invalidSessionIDLength, invalidFlags, invalidKeyCode, invalidMouseButton, invalidClickCount,
        invalidWheelCount, zeroIdentifier, identifierOverflow, invalidDelta, invalidScrollComponent,
        invalidScrollSemantics, invalidSegmentToken, mismatchedEpoch, stateVersionRegression,
        invalidMotionSnapshot, invalidMotionAnchorClosure, invalidPointerBarrier, invalidScrollBoundary,
    };

    Value value;

    static InputModelError invalidSessionIDLength(std::int64_t count) { return {InvalidSessionIDLength{count}}; }
    static InputModelError invalidFlags(std::uint64_t flags) { return {InvalidFlags{flags}}; }
    static InputModelError invalidKeyCode(std::uint16_t code) { return {InvalidKeyCode{code}}; }
    static InputModelError invalidMouseButton(std::uint8_t button) { return {InvalidMouseButton{button}}; }
    static InputModelError invalidClickCount(std::uint8_t count) { return {InvalidClickCount{count}}; }
    static InputModelError invalidWheelCount(std::uint8_t count) { return {InvalidWheelCount{count}}; }
    static InputModelError zeroIdentifier() { return {ZeroIdentifier{}}; }
    static InputModelError identifierOverflow() { return {IdentifierOverflow{}}; }
    static InputModelError invalidDelta() { return {InvalidDelta{}}; }
    static InputModelError invalidScrollComponent() { return {InvalidScrollComponent{}}; }
    static InputModelError invalidScrollSemantics() { return {InvalidScrollSemantics{}}; }
    static InputModelError invalidSegmentToken() { return {InvalidSegmentToken{}}; }
    static InputModelError mismatchedEpoch() { return {MismatchedEpoch{}}; }
    static InputModelError stateVersionRegression() { return {StateVersionRegression{}}; }
    static InputModelError invalidMotionSnapshot() { return {InvalidMotionSnapshot{}}; }
    static InputModelError invalidMotionAnchorClosure() { return {InvalidMotionAnchorClosure{}}; }
    static InputModelError invalidPointerBarrier() { return {InvalidPointerBarrier{}}; }
    static InputModelError invalidScrollBoundary() { return {InvalidScrollBoundary{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InputModelError&) const = default;
};

}  // namespace veltrin
