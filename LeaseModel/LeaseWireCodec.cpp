#include "LeaseModel/LeaseWireCodec.hpp"

#include <array>

#include "Toolkit/Try.hpp"

namespace veltrin {

namespace {

using Error = LeaseWireCodecError;
template <typename T>
using Result = std::expected<T, Error>;

constexpr std::array<std::string_view, std::variant_size_v<LeaseWirePayload>> payloadNames{
    "beginEpoch", "epochReady", "renewal", "acknowledgement", "commit", "committed",
    "revoke", "revoked", "reliableEvent", "pointerBarrier", "scrollBoundary", "motionSnapshot",
};
// Wire kind of each case, in case order.
constexpr std::array<std::uint8_t, std::variant_size_v<LeaseWirePayload>> payloadKinds{9, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12};

namespace kind {
constexpr std::uint8_t epochReady = 1, renewal = 2, acknowledgement = 3, commit = 4, committed = 5, revoke = 6,
                       revoked = 7, reliableEvent = 8, beginEpoch = 9, pointerBarrier = 10, scrollBoundary = 11,
                       motionSnapshot = 12;
}

// Event kinds on the wire (pointerBarrier 8 and scrollBoundary 9 are the reverse
// of their order among the event cases).
namespace event_kind {
constexpr std::uint8_t keyDown = 1, keyUp = 2, flagsChanged = 3, mouseMoved = 4, mouseButtonDown = 5,
                       mouseButtonUp = 6, scrollDelta = 7, pointerBarrier = 8, scrollBoundary = 9;
}

std::unexpected<Error> fail(LeaseWireError e) { return std::unexpected(Error(e)); }
std::unexpected<Error> fail(InputModelError e) { return std::unexpected(Error(e)); }

// ---------------------------------------------------------------- writing

class WireWriter {
public:
    WireWriter() : out_(LeaseWireCodec::maximumPayloadBytes) {}

    void u8(std::uint8_t v) { out_.u8(v); }
    void u16(std::uint16_t v) { out_.u16(v); }
    void u64(std::uint64_t v) { out_.u64(v); }
    void i64(std::int64_t v) { out_.i64(v); }
    void boolean(bool v) { out_.u8(v ? 1 : 0); }
    void session(const SessionID& id) { out_.raw(id.view()); }
    void fence(const LeaseFenceIdentity& f) {
        session(f.sessionID);
        u64(f.epoch.rawValue());
        u64(f.generation.rawValue());
    }

    Result<void> flags(InputFlags f) {
        if (!f.isValid()) return fail(InputModelError::invalidFlags(f.rawValue));
        u64(f.rawValue);
        return {};
    }

    Result<void> pointer(const PointerInput& p) {
        u8(rawValue(p.delta.kind()));
        i64(p.delta.dx());
        i64(p.delta.dy());
        return flags(p.flags);
    }

    void axis(const ScrollAxisValues& a) {
        u8(rawValue(a.kind()));
        i64(a.integerDelta());
        i64(a.fixedPointDelta());
        i64(a.pointDelta());
    }

    Result<void> scrollInput(const ScrollInput& s) {
        u8(s.wheelCount());
        u8(rawValue(s.unit()));
        VELTRIN_CHECK(flags(s.flags()));
        axis(s.axis1());
        axis(s.axis2());
        axis(s.axis3());
        i64(s.scrollCount());
        boolean(s.isContinuous());
        u8(rawValue(s.phase()));
        u8(rawValue(s.momentumPhase()));
        u64(s.segmentToken());
        u8(s.boundaryReason() ? rawValue(*s.boundaryReason()) : 0);
        return {};
    }

    Result<void> keyInput(const KeyInput& k) {
        u16(k.keyCode.rawValue());
        VELTRIN_CHECK(flags(k.flags));
        boolean(k.isAutorepeat);
        return {};
    }

    Result<void> buttonInput(const MouseButtonInput& b) {
        u8(b.button().rawValue());
        u8(b.clickCount());
        return flags(b.flags());
    }

    Result<void> event(const InputEvent& e) {
        return std::visit(
            [this](const auto& c) -> Result<void> {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, InputEvent::KeyDown>) {
                    u8(event_kind::keyDown);
                    return keyInput(c.payload);
                } else if constexpr (std::is_same_v<T, InputEvent::KeyUp>) {
                    u8(event_kind::keyUp);
                    return keyInput(c.payload);
                } else if constexpr (std::is_same_v<T, InputEvent::FlagsChanged>) {
                    u8(event_kind::flagsChanged);
                    u16(c.payload.keyCode.rawValue());
                    VELTRIN_CHECK(flags(c.payload.flags));
                    boolean(c.payload.isDown);
                    return {};
                } else if constexpr (std::is_same_v<T, InputEvent::MouseMoved>) {
                    u8(event_kind::mouseMoved);
                    return pointer(c.payload);
                } else if constexpr (std::is_same_v<T, InputEvent::MouseButtonDown>) {
                    u8(event_kind::mouseButtonDown);
                    return buttonInput(c.payload);
                } else if constexpr (std::is_same_v<T, InputEvent::MouseButtonUp>) {
                    u8(event_kind::mouseButtonUp);
                    return buttonInput(c.payload);
                } else if constexpr (std::is_same_v<T, InputEvent::ScrollDelta>) {
                    u8(event_kind::scrollDelta);
                    VELTRIN_CHECK(scrollInput(c.payload));
                    if (!c.payload.isValidCoalescibleDelta()) return fail(InputModelError::invalidScrollSemantics());
                    return {};
                } else if constexpr (std::is_same_v<T, InputEvent::ScrollBoundary>) {
                    u8(event_kind::scrollBoundary);
                    VELTRIN_CHECK(scrollInput(c.payload));
                    if (!c.payload.isValidBoundary()) return fail(InputModelError::invalidScrollSemantics());
                    return {};
                } else {
                    u8(event_kind::pointerBarrier);
                    return pointer(c.payload);
                }
            },
            e.value);
    }

    Result<void> taggedEvent(const TaggedInputEvent& t) {
        fence(t.fence);
        u64(t.sequence.rawValue());
        u64(t.inputStateVersion.rawValue());
        return event(t.event);
    }

    Result<void> closure(const MotionAnchorClosure& c) {
        u64(c.inputStateVersion().rawValue());
        u64(c.watermark().rawValue());
        VELTRIN_CHECK(pointer(c.finalPointerTotal()));
        boolean(c.finalScrollTotal().has_value());
        if (c.finalScrollTotal()) VELTRIN_CHECK(scrollInput(*c.finalScrollTotal()));
        boolean(c.tombstone());
        // Re-check the closure's own rules on what was written.
        auto rebuilt = MotionAnchorClosure::make(c.inputStateVersion(), c.watermark(), c.finalPointerTotal(),
                                                 c.finalScrollTotal(), c.tombstone());
        if (!rebuilt) return fail(InputModelError::invalidMotionAnchorClosure());
        return {};
    }

    Bytes take() && { return std::move(out_).take(); }
    std::size_t size() const { return out_.size(); }

private:
    ByteWriter out_;
};

Result<void> writeBody(WireWriter& w, const LeaseWirePayload& payload) {
    return std::visit(
        [&w](const auto& m) -> Result<void> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, BeginEpoch>) {
                w.u8(kind::beginEpoch);
                w.session(m.sessionID);
                w.u64(m.epoch.rawValue());
                w.u64(m.readinessSequence.rawValue());
            } else if constexpr (std::is_same_v<T, EpochReady>) {
                w.u8(kind::epochReady);
                w.session(m.sessionID);
                w.u64(m.epoch.rawValue());
                w.u64(m.readinessSequence.rawValue());
                w.session(m.helperInstanceID);
            } else if constexpr (std::is_same_v<T, LeaseRenewal>) {
                w.u8(kind::renewal);
                w.fence(m.fence());
                w.u8(rawValue(m.owner()));
                w.u16(m.ttlMilliseconds());
            } else if constexpr (std::is_same_v<T, LeaseAcknowledgement>) {
                w.u8(kind::acknowledgement);
                w.fence(m.fence);
            } else if constexpr (std::is_same_v<T, LeaseCommit>) {
                w.u8(kind::commit);
                w.fence(m.fence);
            } else if constexpr (std::is_same_v<T, LeaseCommitted>) {
                w.u8(kind::committed);
                w.fence(m.fence);
            } else if constexpr (std::is_same_v<T, RevokeLease>) {
                w.u8(kind::revoke);
                w.session(m.sessionID);
                w.u64(m.epoch.rawValue());
            } else if constexpr (std::is_same_v<T, LeaseRevoked>) {
                w.u8(kind::revoked);
                w.session(m.sessionID);
                w.u64(m.epoch.rawValue());
                w.u8(rawValue(m.cleanup));
                w.u64(m.lastPosted ? m.lastPosted->rawValue() : 0);  // identifiers are never 0
            } else if constexpr (std::is_same_v<T, TaggedInputEvent>) {
                if (!m.event.isReliableBatchEvent()) return fail(LeaseWireError::invalidReliableEvent());
                w.u8(kind::reliableEvent);
                return w.taggedEvent(m);
            } else if constexpr (std::is_same_v<T, PointerBarrierOperation> || std::is_same_v<T, ScrollBoundaryOperation>) {
                VELTRIN_TRY(auto rebuilt, T::make(m.event(), m.closure()));
                w.u8(std::is_same_v<T, PointerBarrierOperation> ? kind::pointerBarrier : kind::scrollBoundary);
                VELTRIN_CHECK(w.taggedEvent(rebuilt.event()));
                return w.closure(rebuilt.closure());
            } else if constexpr (std::is_same_v<T, MotionSnapshot>) {
                VELTRIN_TRY(auto rebuilt, MotionSnapshot::make(m.fence(), m.inputStateVersion(), m.sequence(),
                                                               m.pointerTotal(), m.scrollTotal()));
                w.u8(kind::motionSnapshot);
                w.fence(rebuilt.fence());
                w.u64(rebuilt.inputStateVersion().rawValue());
                w.u64(rebuilt.sequence().rawValue());
                VELTRIN_CHECK(w.pointer(rebuilt.pointerTotal()));
                w.boolean(rebuilt.scrollTotal().has_value());
                if (rebuilt.scrollTotal()) VELTRIN_CHECK(w.scrollInput(*rebuilt.scrollTotal()));
            }
            return {};
        },
        payload);
}

// ---------------------------------------------------------------- reading

class WireReader {
public:
    explicit WireReader(ByteView bytes) : in_(bytes) {}

    bool atEnd() const { return in_.atEnd(); }

    Result<std::uint8_t> byte() { return orTruncated(in_.u8()); }
    Result<std::uint16_t> u16() { return orTruncated(in_.u16()); }
    Result<std::uint64_t> u64() { return orTruncated(in_.u64()); }
    Result<std::int64_t> i64() { return orTruncated(in_.i64()); }

    Result<bool> boolean() {
        VELTRIN_TRY(auto b, byte());
        if (b > 1) return fail(LeaseWireError::invalidBoolean(b));
        return b == 1;
    }

    template <typename E>
    Result<E> enumeration() {
        VELTRIN_TRY(auto b, byte());
        auto value = enumFromRaw<E>(b);
        if (!value) return fail(LeaseWireError::unknownEnum(b));
        return *value;
    }

    template <typename Identifier>
    Result<Identifier> identifier() {
        VELTRIN_TRY(auto raw, u64());
        VELTRIN_TRY(auto id, Identifier::make(raw));
        return id;
    }

    // An identifier written as 0 when absent (identifiers are never 0).
    template <typename Identifier>
    Result<std::optional<Identifier>> optionalIdentifier() {
        VELTRIN_TRY(auto raw, u64());
        if (raw == 0) return std::nullopt;
        VELTRIN_TRY(auto id, Identifier::make(raw));
        return id;
    }

    Result<SessionID> session() {
        auto raw = in_.raw(SessionID::byteCount);
        if (!raw) return fail(LeaseWireError::truncated());
        SessionID::Storage storage{};
        std::copy(raw->begin(), raw->end(), storage.begin());
        return SessionID(storage);
    }

    Result<LeaseFenceIdentity> fence() {
        VELTRIN_TRY(auto sessionID, session());
        VELTRIN_TRY(auto epoch, identifier<EpochID>());
        VELTRIN_TRY(auto generation, identifier<LeaseGeneration>());
        return LeaseFenceIdentity{sessionID, epoch, generation};
    }

    Result<InputFlags> flags() {
        VELTRIN_TRY(auto raw, u64());
        VELTRIN_TRY(auto f, InputFlags::validating(raw));
        return f;
    }

    Result<PointerInput> pointer() {
        VELTRIN_TRY(auto k, enumeration<PointerDeltaKind>());
        VELTRIN_TRY(auto dx, i64());
        VELTRIN_TRY(auto dy, i64());
        VELTRIN_TRY(auto delta, PointerDelta::make(dx, dy, k));
        VELTRIN_TRY(auto f, flags());
        return PointerInput{delta, f};
    }

    Result<ScrollAxisValues> axis() {
        VELTRIN_TRY(auto k, enumeration<ScrollDeltaKind>());
        VELTRIN_TRY(auto integerDelta, i64());
        VELTRIN_TRY(auto fixedPointDelta, i64());
        VELTRIN_TRY(auto pointDelta, i64());
        VELTRIN_TRY(auto a, ScrollAxisValues::make(integerDelta, fixedPointDelta, pointDelta, k));
        return a;
    }

    Result<ScrollInput> scrollInput() {
        VELTRIN_TRY(auto wheelCount, byte());
        VELTRIN_TRY(auto unit, enumeration<ScrollUnit>());
        VELTRIN_TRY(auto f, flags());
        VELTRIN_TRY(auto axis1, axis());
        VELTRIN_TRY(auto axis2, axis());
        VELTRIN_TRY(auto axis3, axis());
        VELTRIN_TRY(auto scrollCount, i64());
        VELTRIN_TRY(auto isContinuous, boolean());
        VELTRIN_TRY(auto phase, enumeration<ScrollPhase>());
        VELTRIN_TRY(auto momentumPhase, enumeration<MomentumPhase>());
        VELTRIN_TRY(auto segmentToken, u64());
        VELTRIN_TRY(auto reasonByte, byte());
        std::optional<ScrollBoundaryReason> reason;
        if (reasonByte != 0) {
            reason = enumFromRaw<ScrollBoundaryReason>(reasonByte);
            if (!reason) return fail(LeaseWireError::unknownEnum(reasonByte));
        }
        VELTRIN_TRY(auto s, ScrollInput::make({wheelCount, unit, f, axis1, axis2, axis3, scrollCount, isContinuous, phase,
                                               momentumPhase, segmentToken, reason}));
        return s;
    }

    Result<KeyInput> keyInput() {
        VELTRIN_TRY(auto raw, u16());
        VELTRIN_TRY(auto code, InputKeyCode::make(raw));
        VELTRIN_TRY(auto f, flags());
        VELTRIN_TRY(auto isAutorepeat, boolean());
        return KeyInput{code, f, isAutorepeat};
    }

    Result<FlagsChangedInput> flagsChangedInput() {
        VELTRIN_TRY(auto raw, u16());
        VELTRIN_TRY(auto code, InputKeyCode::make(raw));
        VELTRIN_TRY(auto f, flags());
        VELTRIN_TRY(auto isDown, boolean());
        return FlagsChangedInput{code, f, isDown};
    }

    Result<MouseButtonInput> buttonInput() {
        VELTRIN_TRY(auto raw, byte());
        VELTRIN_TRY(auto number, MouseButtonNumber::make(raw));
        VELTRIN_TRY(auto clickCount, byte());
        VELTRIN_TRY(auto f, flags());
        VELTRIN_TRY(auto input, MouseButtonInput::make(number, clickCount, f));
        return input;
    }

    Result<InputEvent> event() {
        VELTRIN_TRY(auto k, byte());
        switch (k) {
            case event_kind::keyDown: { VELTRIN_TRY(auto p, keyInput()); return InputEvent::keyDown(p); }
            case event_kind::keyUp: { VELTRIN_TRY(auto p, keyInput()); return InputEvent::keyUp(p); }
            case event_kind::flagsChanged: { VELTRIN_TRY(auto p, flagsChangedInput()); return InputEvent::flagsChanged(p); }
            case event_kind::mouseMoved: { VELTRIN_TRY(auto p, pointer()); return InputEvent::mouseMoved(p); }
            case event_kind::mouseButtonDown: { VELTRIN_TRY(auto p, buttonInput()); return InputEvent::mouseButtonDown(p); }
            case event_kind::mouseButtonUp: { VELTRIN_TRY(auto p, buttonInput()); return InputEvent::mouseButtonUp(p); }
            case event_kind::scrollDelta: {
                VELTRIN_TRY(auto p, scrollInput());
                if (!p.isValidCoalescibleDelta()) return fail(InputModelError::invalidScrollSemantics());
                return InputEvent::scrollDelta(p);
            }
            case event_kind::pointerBarrier: { VELTRIN_TRY(auto p, pointer()); return InputEvent::pointerBarrier(p); }
            case event_kind::scrollBoundary: {
                VELTRIN_TRY(auto p, scrollInput());
                if (!p.isValidBoundary()) return fail(InputModelError::invalidScrollSemantics());
                return InputEvent::scrollBoundary(p);
            }
            default: return fail(LeaseWireError::unknownEvent(k));
        }
    }

    Result<TaggedInputEvent> taggedEvent() {
        VELTRIN_TRY(auto f, fence());
        VELTRIN_TRY(auto sequence, identifier<ReliableSequence>());
        VELTRIN_TRY(auto version, u64());
        VELTRIN_TRY(auto e, event());
        return TaggedInputEvent{f, sequence, InputStateVersion(version), e};
    }

    Result<MotionAnchorClosure> closure() {
        VELTRIN_TRY(auto version, u64());
        VELTRIN_TRY(auto watermark, u64());
        VELTRIN_TRY(auto pointerTotal, pointer());
        VELTRIN_TRY(auto hasScroll, boolean());
        std::optional<ScrollInput> scrollTotal;
        if (hasScroll) {
            VELTRIN_TRY(auto s, scrollInput());
            scrollTotal = s;
        }
        VELTRIN_TRY(auto tombstone, byte());
        if (tombstone == 0) return fail(InputModelError::invalidMotionAnchorClosure());
        if (tombstone != 1) return fail(LeaseWireError::invalidBoolean(tombstone));
        VELTRIN_TRY(auto c, MotionAnchorClosure::make(InputStateVersion(version), MotionWatermark(watermark),
                                                      pointerTotal, scrollTotal, true));
        return c;
    }

private:
    template <typename T>
    static Result<T> orTruncated(std::optional<T> value) {
        if (!value) return fail(LeaseWireError::truncated());
        return *value;
    }

    ByteReader in_;
};

Result<LeaseWirePayload> readBody(WireReader& r, std::uint8_t messageKind) {
    switch (messageKind) {
        case kind::epochReady: {
            VELTRIN_TRY(auto sessionID, r.session());
            VELTRIN_TRY(auto epoch, r.identifier<EpochID>());
            VELTRIN_TRY(auto readiness, r.identifier<ReadinessSequence>());
            VELTRIN_TRY(auto helper, r.session());
            return EpochReady{sessionID, epoch, readiness, helper};
        }
        case kind::renewal: {
            VELTRIN_TRY(auto fence, r.fence());
            VELTRIN_TRY(auto owner, r.enumeration<LeaseOwner>());
            VELTRIN_TRY(auto ttl, r.u16());
            VELTRIN_TRY(auto renewal, LeaseRenewal::make(fence, owner, ttl));
            return renewal;
        }
        case kind::acknowledgement: { VELTRIN_TRY(auto fence, r.fence()); return LeaseAcknowledgement{fence}; }
        case kind::commit: { VELTRIN_TRY(auto fence, r.fence()); return LeaseCommit{fence}; }
        case kind::committed: { VELTRIN_TRY(auto fence, r.fence()); return LeaseCommitted{fence}; }
        case kind::revoke: {
            VELTRIN_TRY(auto sessionID, r.session());
            VELTRIN_TRY(auto epoch, r.identifier<EpochID>());
            return RevokeLease{sessionID, epoch};
        }
        case kind::revoked: {
            VELTRIN_TRY(auto sessionID, r.session());
            VELTRIN_TRY(auto epoch, r.identifier<EpochID>());
            VELTRIN_TRY(auto cleanup, r.enumeration<CleanupResult>());
            // The earlier form ends at the cleanup byte: it names no posted sequence.
            if (r.atEnd()) return LeaseRevoked{sessionID, epoch, cleanup};
            VELTRIN_TRY(auto lastPosted, r.optionalIdentifier<ReliableSequence>());
            return LeaseRevoked{sessionID, epoch, cleanup, lastPosted};
        }
        case kind::reliableEvent: {
            VELTRIN_TRY(auto tagged, r.taggedEvent());
            if (!tagged.event.isReliableBatchEvent()) return fail(LeaseWireError::invalidReliableEvent());
            return tagged;
        }
        case kind::beginEpoch: {
            VELTRIN_TRY(auto sessionID, r.session());
            VELTRIN_TRY(auto epoch, r.identifier<EpochID>());
            VELTRIN_TRY(auto readiness, r.identifier<ReadinessSequence>());
            return BeginEpoch{sessionID, epoch, readiness};
        }
        case kind::pointerBarrier: {
            VELTRIN_TRY(auto tagged, r.taggedEvent());
            VELTRIN_TRY(auto closure, r.closure());
            VELTRIN_TRY(auto operation, PointerBarrierOperation::make(tagged, closure));
            return operation;
        }
        case kind::scrollBoundary: {
            VELTRIN_TRY(auto tagged, r.taggedEvent());
            VELTRIN_TRY(auto closure, r.closure());
            VELTRIN_TRY(auto operation, ScrollBoundaryOperation::make(tagged, closure));
            return operation;
        }
        case kind::motionSnapshot: {
            VELTRIN_TRY(auto fence, r.fence());
            VELTRIN_TRY(auto version, r.u64());
            VELTRIN_TRY(auto sequence, r.identifier<MotionSnapshotSequence>());
            VELTRIN_TRY(auto pointerTotal, r.pointer());
            VELTRIN_TRY(auto hasScroll, r.boolean());
            std::optional<ScrollInput> scrollTotal;
            if (hasScroll) {
                VELTRIN_TRY(auto s, r.scrollInput());
                scrollTotal = s;
            }
            VELTRIN_TRY(auto snapshot, MotionSnapshot::make(fence, InputStateVersion(version), sequence, pointerTotal,
                                                            scrollTotal));
            return snapshot;
        }
        default: return fail(LeaseWireError::unknownMessage(messageKind));
    }
}

}  // namespace

std::string_view description(const LeaseWirePayload& payload) { return payloadNames[payload.index()]; }

std::string_view description(const LeaseWireCodecError& error) {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

std::uint8_t LeaseWireCodec::wireKind(const LeaseWirePayload& payload) { return payloadKinds[payload.index()]; }

std::expected<Bytes, LeaseWireCodecError> LeaseWireCodec::encode(const LeaseWirePayload& payload) {
    WireWriter writer;
    writer.u8(version);
    VELTRIN_CHECK(writeBody(writer, payload));
    if (writer.size() > maximumPayloadBytes) {
        return fail(LeaseWireError::payloadTooLarge(static_cast<std::int64_t>(writer.size())));
    }
    return std::move(writer).take();
}

std::expected<LeaseWirePayload, LeaseWireCodecError> LeaseWireCodec::decode(ByteView bytes) {
    if (bytes.empty()) return fail(LeaseWireError::emptyPayload());
    if (bytes.size() > maximumPayloadBytes) {
        return fail(LeaseWireError::payloadTooLarge(static_cast<std::int64_t>(bytes.size())));
    }
    WireReader reader(bytes);
    VELTRIN_TRY(auto versionByte, reader.byte());
    if (versionByte != version) return fail(LeaseWireError::unsupportedVersion(versionByte));
    VELTRIN_TRY(auto messageKind, reader.byte());
    VELTRIN_TRY(auto payload, readBody(reader, messageKind));
    if (!reader.atEnd()) return fail(LeaseWireError::trailingBytes());
    return payload;
}

}  // namespace veltrin
