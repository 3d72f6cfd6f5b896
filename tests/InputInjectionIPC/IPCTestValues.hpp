#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"

// Small valid values of the lease model for the injector IPC tests.
namespace veltrin::ipc_test {

inline constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

inline SessionID session(std::uint8_t fill) {
    SessionID::Storage bytes;
    bytes.fill(fill);
    return SessionID(bytes);
}

inline LeaseFenceIdentity fence(std::uint64_t epoch = 3, std::uint64_t generation = 2, std::uint8_t fill = 7) {
    return LeaseFenceIdentity{session(fill), EpochID::make(epoch).value(), LeaseGeneration::make(generation).value()};
}

inline TaggedInputEvent tagged(InputEvent event, std::uint64_t sequence, std::uint64_t version,
                               const LeaseFenceIdentity& f = fence()) {
    return TaggedInputEvent{f, ReliableSequence::make(sequence).value(), InputStateVersion(version), event};
}

inline InputEvent keyDown(std::uint16_t code = 4, std::uint64_t flags = 0) {
    return InputEvent::keyDown(KeyInput{InputKeyCode::make(code).value(), InputFlags{flags}, false});
}

inline InputEvent buttonDown(std::uint8_t button = 1, std::uint8_t clicks = 1, std::uint64_t flags = 0) {
    return InputEvent::mouseButtonDown(
        MouseButtonInput::make(MouseButtonNumber::make(button).value(), clicks, InputFlags{flags}).value());
}

inline PointerInput pointer(std::int64_t dx, std::int64_t dy, PointerDeltaKind kind = PointerDeltaKind::accumulated) {
    return PointerInput{PointerDelta::make(dx, dy, kind).value(), InputFlags{}};
}

// Keys 4, 5, ... pressed in order, sequences first, first+1, ..., versions from 1.
inline std::vector<TaggedInputEvent> keyBatch(std::size_t count, std::uint64_t first = 1,
                                              const LeaseFenceIdentity& f = fence()) {
    std::vector<TaggedInputEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(tagged(keyDown(static_cast<std::uint16_t>(i % 128)), first + i, i + 1, f));
    }
    return events;
}

// A pointer barrier at version 5 closing an anchor with watermark 7 and total (3, -4).
inline PointerBarrierOperation pointerBarrier() {
    const auto total = pointer(3, -4);
    const auto closure = MotionAnchorClosure::make(InputStateVersion(5), MotionWatermark(7), total, {}, true).value();
    return PointerBarrierOperation::make(tagged(InputEvent::pointerBarrier(total), 9, 5), closure).value();
}

inline ScrollAxisValues axis(std::int64_t value, ScrollDeltaKind kind) {
    return ScrollAxisValues::make(value, value * 65536, value, kind).value();
}

inline ScrollInput scroll(ScrollPhase phase, std::optional<ScrollBoundaryReason> reason,
                          ScrollDeltaKind kind = ScrollDeltaKind::individual) {
    return ScrollInput::make(ScrollInput::Fields{1, ScrollUnit::pixel, InputFlags{}, axis(2, kind), axis(0, kind),
                                                 axis(0, kind), 0, true, phase, MomentumPhase::none, 11, reason})
        .value();
}

// A scroll boundary (phase began) at version 6 closing an empty anchor of version 5.
inline ScrollBoundaryOperation scrollBoundary(ScrollPhase phase = ScrollPhase::began) {
    const auto closure =
        MotionAnchorClosure::make(InputStateVersion(5), MotionWatermark::virgin, pointer(0, 0), {}, true).value();
    return ScrollBoundaryOperation::make(
               tagged(InputEvent::scrollBoundary(scroll(phase, ScrollBoundaryReason::phaseTransition)), 10, 6),
               closure)
        .value();
}

inline ReceivedMotionSnapshot motionSnapshot(std::uint64_t expiresAt = maxU64) {
    auto snapshot = MotionSnapshot::make(fence(), InputStateVersion(5), MotionSnapshotSequence::make(3).value(),
                                         pointer(10, 20),
                                         scroll(ScrollPhase::changed, std::nullopt, ScrollDeltaKind::accumulated))
                        .value();
    return ReceivedMotionSnapshot{snapshot, ContinuousInstant{expiresAt}};
}

inline InjectorIPCStatus status(std::uint16_t revision = 3) {
    return InjectorIPCStatus{session(0xAB), InjectorIPCServicePhase::active, true, false, revision};
}

// One frame of the given kind around `payload`, built byte by byte.
inline Bytes frame(InjectorIPCFrameKind kind, InjectorIPCOperation operation, ByteView payload,
                   std::uint64_t requestID = 42) {
    return InjectorIPCFrameHeader::encodeFrame(kind, operation, requestID, payload).value();
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace veltrin::ipc_test
