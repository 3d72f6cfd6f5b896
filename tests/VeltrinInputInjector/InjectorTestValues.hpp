#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>

#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "LeaseModel/SessionID.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "LeaseModel/TestValues.hpp"

namespace veltrin::test {

inline MotionSnapshotSequence motionSequence(std::uint64_t raw) { return must(MotionSnapshotSequence::make(raw)); }
inline InputKeyCode key(std::uint16_t code) { return must(InputKeyCode::make(code)); }
inline MouseButtonNumber button(std::uint8_t number) { return must(MouseButtonNumber::make(number)); }

// An accumulated pointer total.
inline PointerInput pointerTotal(std::int64_t dx, std::int64_t dy, std::uint64_t flags = 0) {
    return PointerInput{must(PointerDelta::make(dx, dy, PointerDeltaKind::accumulated)), InputFlags{flags}};
}

inline ScrollAxisValues scrollAxis(std::int64_t value, ScrollDeltaKind kind = ScrollDeltaKind::accumulated) {
    return must(ScrollAxisValues::make(value, value * 65536, value, kind));
}

// The fields of an accumulated, continuous scroll total on axis 1 (and optionally 2, 3).
inline ScrollInput::Fields scrollTotalFields(std::int64_t axis1, std::int64_t axis2 = 0, std::int64_t axis3 = 0,
                                             std::int64_t count = 1) {
    return ScrollInput::Fields{ScrollInput::canonicalWheelCount(scrollAxis(axis1), scrollAxis(axis2), scrollAxis(axis3)),
                               ScrollUnit::pixel,
                               InputFlags{},
                               scrollAxis(axis1),
                               scrollAxis(axis2),
                               scrollAxis(axis3),
                               count,
                               true,
                               ScrollPhase::changed,
                               MomentumPhase::none,
                               7,
                               std::nullopt};
}
inline ScrollInput scroll(const ScrollInput::Fields& fields) { return must(ScrollInput::make(fields)); }
inline ScrollInput scrollTotal(std::int64_t axis1, std::int64_t axis2 = 0, std::int64_t axis3 = 0) {
    return scroll(scrollTotalFields(axis1, axis2, axis3));
}

inline ReceivedMotionSnapshot received(const LeaseFenceIdentity& fence, std::uint64_t version, std::uint64_t sequence,
                                       const PointerInput& pointer, std::optional<ScrollInput> scroll = std::nullopt,
                                       std::uint64_t expiresAtNanoseconds = 1'000'000'000'000) {
    return {must(MotionSnapshot::make(fence, InputStateVersion(version), motionSequence(sequence), pointer, scroll)),
            ContinuousInstant{expiresAtNanoseconds}};
}

inline MotionAnchorClosure closure(std::uint64_t version, std::uint64_t watermark, const PointerInput& pointer,
                                   std::optional<ScrollInput> scroll = std::nullopt) {
    return must(MotionAnchorClosure::make(InputStateVersion(version), MotionWatermark(watermark), pointer, scroll, true));
}

inline TaggedInputEvent tagged(const LeaseFenceIdentity& fence, std::uint64_t sequence, std::uint64_t version,
                               InputEvent event) {
    return {fence, reliable(sequence), InputStateVersion(version), event};
}
inline InputEvent keyDown(std::uint16_t code) { return InputEvent::keyDown(KeyInput{key(code), InputFlags{}, false}); }
inline InputEvent keyUp(std::uint16_t code) { return InputEvent::keyUp(KeyInput{key(code), InputFlags{}, false}); }
inline InputEvent buttonDown(std::uint8_t number) {
    return InputEvent::mouseButtonDown(must(MouseButtonInput::make(button(number), 1, InputFlags{})));
}
inline InputEvent buttonUp(std::uint8_t number) {
    return InputEvent::mouseButtonUp(must(MouseButtonInput::make(button(number), 1, InputFlags{})));
}

}  // namespace veltrin::test
