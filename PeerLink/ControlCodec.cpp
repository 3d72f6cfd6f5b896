#include "PeerLink/ControlCodec.hpp"

#include <limits>

#include "LeaseModel/LeaseWireCodec.hpp"
#include "Toolkit/Overloaded.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

std::string_view description(const ControlDecodeError& error) {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

namespace {

constexpr std::size_t kMaximumEmbeddedLeaseBytes = LeaseWireCodec::maximumPayloadBytes;

// ---- Encoding -------------------------------------------------------------

class ControlWriter {
public:
    void u8(std::uint8_t v) { out_.u8(v); }
    void u16(std::uint16_t v) { out_.u16(v); }
    void u64(std::uint64_t v) { out_.u64(v); }
    void boolean(bool v) { out_.u8(v ? 1 : 0); }
    void session(const SessionID& id) { out_.raw(id.view()); }
    void fence(const LeaseFenceIdentity& f) {
        session(f.sessionID);
        u64(f.epoch.rawValue());
        u64(f.generation.rawValue());
    }
    void optionalSequence(const std::optional<MotionLaneSequence>& s) {
        boolean(s.has_value());
        if (s) u64(s->rawValue());
    }
    // A 16-bit length and the payload's lease wire bytes.
    std::expected<void, ControlProtocolError> lease(const LeaseWirePayload& payload) {
        auto encoded = LeaseWireCodec::encode(payload);
        if (!encoded || encoded->size() > std::numeric_limits<std::uint16_t>::max()) {
            return std::unexpected(ControlProtocolError::invalidLeasePayload());
        }
        u16(static_cast<std::uint16_t>(encoded->size()));
        out_.raw(*encoded);
        return {};
    }

    std::size_t size() const { return out_.size(); }
    Bytes take() && { return std::move(out_).take(); }

private:
    ByteWriter out_;
};

using EncodeResult = std::expected<void, ControlProtocolError>;

EncodeResult writeBody(ControlWriter& w, const ControlMessage::Value& value) {
    return std::visit(
        Overloaded{
            [&](const LinkCapabilities& m) -> EncodeResult {
                auto checked = LinkCapabilities::validating(m.rawValue);
                if (!checked) return std::unexpected(checked.error());
                w.u16(m.rawValue);
                return {};
            },
            [&](const InputReadiness& m) -> EncodeResult {
                auto checked = InputReadiness::make(m.sessionID(), m.sequence(), m.selfTestAgeMilliseconds(),
                                                    m.canAcquire(), m.activeHealth(), m.flags(), m.activeFence());
                if (!checked) return std::unexpected(checked.error());
                w.session(m.sessionID());
                w.u64(m.sequence().rawValue());
                w.u64(m.selfTestAgeMilliseconds());
                w.boolean(m.canAcquire());
                w.boolean(m.activeHealth());
                w.u16(m.flags().rawValue);
                w.boolean(m.activeFence().has_value());
                if (m.activeFence()) w.fence(*m.activeFence());
                return {};
            },
            [&](const AbortEpochControl& m) -> EncodeResult {
                w.session(m.sessionID);
                w.u64(m.epoch.rawValue());
                w.u8(rawValue(m.reason));
                return {};
            },
            [&](const PanicHostControl& m) -> EncodeResult {
                w.session(m.sessionID);
                w.boolean(m.epoch.has_value());
                if (m.epoch) w.u64(m.epoch->rawValue());
                w.u8(rawValue(m.reason));
                return {};
            },
            [&](const ReliableEventBatch& m) -> EncodeResult {
                auto rebuilt = ReliableEventBatch::make(m.events());
                if (!rebuilt) return std::unexpected(rebuilt.error());
                w.u16(static_cast<std::uint16_t>(m.events().size()));
                for (const TaggedInputEvent& event : m.events()) {
                    if (auto written = w.lease(LeaseWirePayload(event)); !written) return written;
                }
                return {};
            },
            [&](const PointerBarrierControl& m) -> EncodeResult { return w.lease(LeaseWirePayload(m.operation)); },
            [&](const ScrollBoundaryControl& m) -> EncodeResult { return w.lease(LeaseWirePayload(m.operation)); },
            [&](const MotionLaneOffer& m) -> EncodeResult {
                auto checked = MotionLaneOffer::make(m.sessionID(), m.offerSequence(), m.udpPort(),
                                                     m.datagramByteLimit());
                if (!checked) return std::unexpected(checked.error());
                w.session(m.sessionID());
                w.u64(m.offerSequence().rawValue());
                w.u16(m.udpPort());
                w.u16(m.datagramByteLimit());
                return {};
            },
            [&](const MotionLaneReady& m) -> EncodeResult {
                w.session(m.sessionID);
                w.u64(m.offerSequence.rawValue());
                w.u64(m.creditSequence.rawValue());
                w.u64(m.probeSequence.rawValue());
                return {};
            },
            [&](const MotionLaneHealth& m) -> EncodeResult {
                auto checked = MotionLaneHealth::make(m.sessionID(), m.offerSequence(), m.healthSequence(), m.status(),
                                                      m.creditSequence(), m.probeSequence());
                if (!checked) return std::unexpected(checked.error());
                w.session(m.sessionID());
                w.u64(m.offerSequence().rawValue());
                w.u64(m.healthSequence().rawValue());
                w.u8(rawValue(m.status()));
                w.optionalSequence(m.creditSequence());
                w.optionalSequence(m.probeSequence());
                return {};
            },
            // The eight lease messages travel as their lease wire bytes.
            [&](const auto& leaseMessage) -> EncodeResult { return w.lease(LeaseWirePayload(leaseMessage)); },
        },
        value);
}

// ---- Decoding -------------------------------------------------------------

using DecodeFailure = std::unexpected<ControlDecodeError>;

DecodeFailure fail(ControlProtocolError e) { return std::unexpected(ControlDecodeError(std::move(e))); }
DecodeFailure fail(InputModelError e) { return std::unexpected(ControlDecodeError(std::move(e))); }

template <typename T>
using Read = std::expected<T, ControlDecodeError>;

// Reads fields in wire order; every read past the end is `truncated`.
class ControlReader {
public:
    explicit ControlReader(ByteView bytes) : in_(bytes) {}

    Read<std::uint8_t> byte() {
        auto v = in_.u8();
        if (!v) return fail(ControlProtocolError::truncated());
        return *v;
    }
    Read<std::uint16_t> u16() {
        auto v = in_.u16();
        if (!v) return fail(ControlProtocolError::truncated());
        return *v;
    }
    Read<std::uint64_t> u64() {
        auto v = in_.u64();
        if (!v) return fail(ControlProtocolError::truncated());
        return *v;
    }
    Read<bool> boolean() {
        auto b = byte();
        if (!b) return std::unexpected(b.error());
        if (*b > 1) return fail(ControlProtocolError::invalidBoolean(*b));
        return *b == 1;
    }
    Read<SessionID> session() {
        auto raw = in_.raw(SessionID::byteCount);
        if (!raw) return fail(ControlProtocolError::truncated());
        SessionID::Storage bytes;
        std::copy(raw->begin(), raw->end(), bytes.begin());
        return SessionID(bytes);
    }
    template <typename Identifier>
    Read<Identifier> identifier() {
        auto raw = u64();
        if (!raw) return std::unexpected(raw.error());
        auto made = Identifier::make(*raw);
        if (!made) return fail(made.error());
        return *made;
    }
    Read<LeaseFenceIdentity> fence() {
        auto s = session();
        if (!s) return std::unexpected(s.error());
        auto e = identifier<EpochID>();
        if (!e) return std::unexpected(e.error());
        auto g = identifier<LeaseGeneration>();
        if (!g) return std::unexpected(g.error());
        return LeaseFenceIdentity{*s, *e, *g};
    }
    Read<MotionLaneSequence> laneSequence() {
        auto raw = u64();
        if (!raw) return std::unexpected(raw.error());
        auto made = MotionLaneSequence::make(*raw);
        if (!made) return fail(made.error());
        return *made;
    }
    Read<std::optional<MotionLaneSequence>> optionalLaneSequence() {
        auto present = boolean();
        if (!present) return std::unexpected(present.error());
        if (!*present) return std::optional<MotionLaneSequence>();
        auto s = laneSequence();
        if (!s) return std::unexpected(s.error());
        return std::optional(*s);
    }
    template <typename E>
    Read<E> enumeration() {
        auto b = byte();
        if (!b) return std::unexpected(b.error());
        auto e = enumFromRaw<E>(*b);
        if (!e) return fail(ControlProtocolError::unknownEnum(*b));
        return *e;
    }
    // A 16-bit length and that many lease wire bytes, decoded as the case T.
    template <typename T>
    Read<T> lease() {
        auto length = u16();
        if (!length) return std::unexpected(length.error());
        if (*length > kMaximumEmbeddedLeaseBytes) return fail(ControlProtocolError::invalidLeasePayload());
        auto raw = in_.raw(*length);
        if (!raw) return fail(ControlProtocolError::truncated());
        auto decoded = LeaseWireCodec::decode(*raw);
        if (!decoded) return fail(ControlProtocolError::invalidLeasePayload());
        T* payload = std::get_if<T>(&*decoded);
        if (payload == nullptr) return fail(ControlProtocolError::unexpectedLeasePayload());
        return std::move(*payload);
    }

    bool atEnd() const { return in_.atEnd(); }

private:
    ByteReader in_;
};


Read<ControlMessage> readCapabilities(ControlReader& r) {
    VELTRIN_TRY(auto raw, r.u16());
    auto capabilities = LinkCapabilities::validating(raw);
    if (!capabilities) return fail(capabilities.error());
    return ControlMessage::capabilities(*capabilities);
}

Read<ControlMessage> readInputReadiness(ControlReader& r) {
    VELTRIN_TRY(auto session, r.session());
    VELTRIN_TRY(auto sequence, r.identifier<ReadinessSequence>());
    VELTRIN_TRY(auto selfTestAge, r.u64());
    VELTRIN_TRY(auto canAcquire, r.boolean());
    VELTRIN_TRY(auto activeHealth, r.boolean());
    VELTRIN_TRY(auto rawFlags, r.u16());
    auto flags = InputReadinessFlags::validating(rawFlags);
    if (!flags) return fail(flags.error());
    VELTRIN_TRY(auto hasFence, r.boolean());
    std::optional<LeaseFenceIdentity> fence;
    if (hasFence) {
        VELTRIN_TRY(fence, r.fence());
    }
    auto report = InputReadiness::make(session, sequence, selfTestAge, canAcquire, activeHealth, *flags, fence);
    if (!report) return fail(report.error());
    return ControlMessage::inputReadiness(std::move(*report));
}

Read<ControlMessage> readAbortEpoch(ControlReader& r) {
    VELTRIN_TRY(auto session, r.session());
    VELTRIN_TRY(auto epoch, r.identifier<EpochID>());
    VELTRIN_TRY(auto reason, r.enumeration<AbortEpochReason>());
    return ControlMessage::abortEpoch(AbortEpochControl{session, epoch, reason});
}

Read<ControlMessage> readPanicHost(ControlReader& r) {
    VELTRIN_TRY(auto session, r.session());
    VELTRIN_TRY(auto hasEpoch, r.boolean());
    std::optional<EpochID> epoch;
    if (hasEpoch) {
        VELTRIN_TRY(epoch, r.identifier<EpochID>());
    }
    VELTRIN_TRY(auto reason, r.enumeration<PanicHostReason>());
    return ControlMessage::panicHost(PanicHostControl{session, epoch, reason});
}

Read<ControlMessage> readBatch(ControlReader& r, std::size_t wholeSize) {
    if (wholeSize > ReliableEventBatch::maximumEncodedBytes) {
        return fail(ControlProtocolError::batchTooLarge(static_cast<std::int64_t>(wholeSize)));
    }
    VELTRIN_TRY(auto count, r.u16());
    if (count < 1 || count > ReliableEventBatch::maximumEventCount) {
        return fail(ControlProtocolError::invalidBatchCount(count));
    }
    std::vector<TaggedInputEvent> events;
    events.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        VELTRIN_TRY(auto event, r.lease<TaggedInputEvent>());
        events.push_back(std::move(event));
    }
    auto batch = ReliableEventBatch::make(std::move(events));
    if (!batch) return fail(batch.error());
    return ControlMessage::reliableEventBatch(std::move(*batch));
}

Read<ControlMessage> readMotionLaneOffer(ControlReader& r) {
    VELTRIN_TRY(auto session, r.session());
    VELTRIN_TRY(auto offer, r.laneSequence());
    VELTRIN_TRY(auto port, r.u16());
    VELTRIN_TRY(auto limit, r.u16());
    auto made = MotionLaneOffer::make(session, offer, port, limit);
    if (!made) return fail(made.error());
    return ControlMessage::motionLaneOffer(std::move(*made));
}

Read<ControlMessage> readMotionLaneReady(ControlReader& r) {
    VELTRIN_TRY(auto session, r.session());
    VELTRIN_TRY(auto offer, r.laneSequence());
    VELTRIN_TRY(auto credit, r.laneSequence());
    VELTRIN_TRY(auto probe, r.laneSequence());
    return ControlMessage::motionLaneReady(MotionLaneReady{session, offer, credit, probe});
}

Read<ControlMessage> readMotionLaneHealth(ControlReader& r) {
    VELTRIN_TRY(auto session, r.session());
    VELTRIN_TRY(auto offer, r.laneSequence());
    VELTRIN_TRY(auto health, r.laneSequence());
    VELTRIN_TRY(auto status, r.enumeration<MotionLaneHealthStatus>());
    VELTRIN_TRY(auto credit, r.optionalLaneSequence());
    VELTRIN_TRY(auto probe, r.optionalLaneSequence());
    auto made = MotionLaneHealth::make(session, offer, health, status, credit, probe);
    if (!made) return fail(made.error());
    return ControlMessage::motionLaneHealth(std::move(*made));
}

template <typename T>
Read<ControlMessage> readLease(ControlReader& r) {
    VELTRIN_TRY(auto payload, r.lease<T>());
    return ControlMessage{std::move(payload)};
}

Read<ControlMessage> readBody(ControlMessage::Case kind, ControlReader& r, std::size_t wholeSize) {
    using C = ControlMessage::Case;
    switch (kind) {
        case C::capabilities: return readCapabilities(r);
        case C::inputReadiness: return readInputReadiness(r);
        case C::beginEpoch: return readLease<BeginEpoch>(r);
        case C::epochReady: return readLease<EpochReady>(r);
        case C::leaseRenewal: return readLease<LeaseRenewal>(r);
        case C::leaseAcknowledgement: return readLease<LeaseAcknowledgement>(r);
        case C::leaseCommit: return readLease<LeaseCommit>(r);
        case C::leaseCommitted: return readLease<LeaseCommitted>(r);
        case C::revoke: return readLease<RevokeLease>(r);
        case C::revoked: return readLease<LeaseRevoked>(r);
        case C::abortEpoch: return readAbortEpoch(r);
        case C::panicHost: return readPanicHost(r);
        case C::reliableEventBatch: return readBatch(r, wholeSize);
        case C::pointerBarrier: {
            VELTRIN_TRY(auto operation, r.lease<PointerBarrierOperation>());
            return ControlMessage::pointerBarrier(PointerBarrierControl{std::move(operation)});
        }
        case C::scrollBoundary: {
            VELTRIN_TRY(auto operation, r.lease<ScrollBoundaryOperation>());
            return ControlMessage::scrollBoundary(ScrollBoundaryControl{std::move(operation)});
        }
        case C::motionLaneOffer: return readMotionLaneOffer(r);
        case C::motionLaneReady: return readMotionLaneReady(r);
        case C::motionLaneHealth: return readMotionLaneHealth(r);
    }
    return fail(ControlProtocolError::unknownMessage(static_cast<std::uint8_t>(kind) + 1));
}


}  // namespace

std::expected<Bytes, ControlProtocolError> ControlCodec::encode(const ControlMessage& message) {
    ControlWriter w;
    w.u8(version);
    w.u8(message.wireType());
    if (auto written = writeBody(w, message.value); !written) return std::unexpected(written.error());
    const auto size = static_cast<std::int64_t>(w.size());
    if (w.size() > maximumFrameBytes) return std::unexpected(ControlProtocolError::payloadTooLarge(size));
    if (message.kind() == ControlMessage::Case::reliableEventBatch && w.size() > ReliableEventBatch::maximumEncodedBytes) {
        return std::unexpected(ControlProtocolError::batchTooLarge(size));
    }
    return std::move(w).take();
}

std::expected<ControlMessage, ControlDecodeError> ControlCodec::decode(ByteView bytes) {
    if (bytes.empty()) return fail(ControlProtocolError::emptyPayload());
    if (bytes.size() > maximumFrameBytes) {
        return fail(ControlProtocolError::payloadTooLarge(static_cast<std::int64_t>(bytes.size())));
    }
    if (bytes[0] != version) return fail(ControlProtocolError::unsupportedVersion(bytes[0]));
    if (bytes.size() == 1) return fail(ControlProtocolError::truncated());
    const std::uint8_t type = bytes[1];
    if (type < 1 || type > std::variant_size_v<ControlMessage::Value>) {
        return fail(ControlProtocolError::unknownMessage(type));
    }
    ControlReader r(bytes.subspan(2));
    auto message = readBody(static_cast<ControlMessage::Case>(type - 1), r, bytes.size());
    if (!message) return message;
    if (!r.atEnd()) return fail(ControlProtocolError::trailingBytes());
    return message;
}

}  // namespace veltrin
