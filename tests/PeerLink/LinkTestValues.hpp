#pragma once

// Small builders of valid link values for the PeerLink tests.
#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>

#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "PeerLink/MotionLaneMessages.hpp"

namespace veltrin::testvalues {

inline SessionID session(std::uint8_t fill = 0x5A) {
    SessionID::Storage bytes;
    bytes.fill(fill);
    return SessionID(bytes);
}

inline EpochID epoch(std::uint64_t raw) { return EpochID::make(raw).value(); }
inline LeaseGeneration generation(std::uint64_t raw) { return LeaseGeneration::make(raw).value(); }
inline ReadinessSequence readiness(std::uint64_t raw) { return ReadinessSequence::make(raw).value(); }
inline ReliableSequence reliable(std::uint64_t raw) { return ReliableSequence::make(raw).value(); }
inline MotionLaneSequence laneSeq(std::uint64_t raw) { return MotionLaneSequence::make(raw).value(); }

inline LeaseFenceIdentity fence(std::uint64_t e = 3, std::uint64_t g = 4, std::uint8_t fill = 0x5A) {
    return LeaseFenceIdentity{session(fill), epoch(e), generation(g)};
}

// The value of an expected that the test knows to hold one.
template <typename T, typename E>
T must(std::expected<T, E> result) {
    if (!result) throw std::logic_error("expected a value in a test fixture");
    return *std::move(result);
}

inline KeyInput keyInput(std::uint16_t code, std::uint64_t flags = 0) {
    return KeyInput{must(InputKeyCode::make(code)), InputFlags{flags}, false};
}
inline MouseButtonInput buttonInput(std::uint8_t number) {
    return must(MouseButtonInput::make(must(MouseButtonNumber::make(number)), 1, InputFlags{}));
}
inline PointerInput pointerInput(std::int64_t dx, std::int64_t dy, bool accumulated) {
    return PointerInput{must(PointerDelta::make(dx, dy, accumulated)), InputFlags{}};
}

// A key-down under `f` at reliable sequence `seq`, carrying state version `seq`.
inline TaggedInputEvent keyEvent(std::uint64_t seq, const LeaseFenceIdentity& f = fence()) {
    return TaggedInputEvent{f, reliable(seq), InputStateVersion(seq), InputEvent::keyDown(keyInput(4))};
}
inline TaggedInputEvent taggedEvent(std::uint64_t seq, InputEvent event, const LeaseFenceIdentity& f = fence()) {
    return TaggedInputEvent{f, reliable(seq), InputStateVersion(seq), event};
}

// A pointer barrier closing an anchor at version 6, with or without a scroll total.
inline PointerBarrierOperation pointerBarrierOperation(bool withScrollTotal = false) {
    std::optional<ScrollInput> scrollTotal;
    if (withScrollTotal) {
        const auto axis = [](std::int64_t i, std::int64_t f, std::int64_t p) {
            return must(ScrollAxisValues::make(i, f, p, true));
        };
        scrollTotal = must(ScrollInput::make({1, ScrollUnit::line, InputFlags{}, axis(1, 65536, 10), axis(0, 0, 0),
                                              axis(0, 0, 0), 1, true, ScrollPhase::changed, MomentumPhase::none, 77,
                                              std::nullopt}));
    }
    const PointerInput total = pointerInput(-5, 7, true);
    const auto closure = must(MotionAnchorClosure::make(InputStateVersion(6), MotionWatermark(9), total, scrollTotal,
                                                        true));
    return must(PointerBarrierOperation::make(
        TaggedInputEvent{fence(), reliable(6), InputStateVersion(6), InputEvent::pointerBarrier(total)}, closure));
}

// A scroll boundary closing a virgin anchor at version 6 (the event carries 7).
inline ScrollBoundaryOperation scrollBoundaryOperation() {
    const auto axis = [] { return must(ScrollAxisValues::make(0, 0, 0, false)); };
    const ScrollInput boundary =
        must(ScrollInput::make({1, ScrollUnit::pixel, InputFlags{}, axis(), axis(), axis(), 0, true,
                                ScrollPhase::mayBegin, MomentumPhase::none, 78, ScrollBoundaryReason::phaseTransition}));
    const auto closure = must(MotionAnchorClosure::make(InputStateVersion(6), MotionWatermark::virgin,
                                                        pointerInput(0, 0, true), std::nullopt, true));
    return must(ScrollBoundaryOperation::make(
        TaggedInputEvent{fence(), reliable(7), InputStateVersion(7), InputEvent::scrollBoundary(boundary)}, closure));
}

}  // namespace veltrin::testvalues
