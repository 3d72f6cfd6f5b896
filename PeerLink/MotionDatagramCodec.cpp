#include "PeerLink/MotionDatagramCodec.hpp"

namespace veltrin {

template <>
std::optional<MotionDatagramKind> enumFromRaw<MotionDatagramKind>(std::uint8_t raw) {
    if (raw >= 1 && raw <= 5) return static_cast<MotionDatagramKind>(raw);
    return std::nullopt;
}

std::string_view MotionDatagramCodecError::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "datagramTooSmall", "datagramTooLarge", "unsupportedVersion",
        "unknownKind", "livenessHasAuthorityFence", "motionDataMissingAuthorityFence",
        "plaintextTooLarge", "inconsistentLength", "zeroOfferSequence",
    };
    return names[value.index()];
}

std::string_view description(const MotionDatagramFailure& failure) {
    if (const auto* codec = std::get_if<MotionDatagramCodecError>(&failure)) return codec->description();
    return description(std::get<SessionKeyExporterError>(failure));
}

namespace {

std::optional<MotionDatagramCodecError> checkSequenceAndFence(const MotionDatagramHeader& header) {
    if (header.offerSequence == 0) return MotionDatagramCodecError::zeroOfferSequence();
    if (header.kind == MotionDatagramKind::motionData) {
        if (header.epoch == 0 || header.leaseGeneration == 0) {
            return MotionDatagramCodecError::motionDataMissingAuthorityFence(header.epoch, header.leaseGeneration);
        }
    } else if (header.epoch != 0 || header.leaseGeneration != 0) {
        return MotionDatagramCodecError::livenessHasAuthorityFence(header.epoch, header.leaseGeneration);
    }
    return std::nullopt;
}

Bytes encodeHeader(const MotionDatagramHeader& header) {
    ByteWriter out(MotionDatagramCodec::headerBytes);
    out.u8(header.version);
    out.u8(rawValue(header.kind));
    out.u64(header.offerSequence);
    out.u64(header.epoch);
    out.u64(header.leaseGeneration);
    out.u32(header.plaintextLength);
    return std::move(out).take();
}

std::unexpected<MotionDatagramFailure> fail(MotionDatagramCodecError error) {
    return std::unexpected(MotionDatagramFailure(std::move(error)));
}

}  // namespace

MotionDatagramCodec::MotionDatagramCodec(EnvelopeOperation sealEnvelope, EnvelopeOperation openEnvelope)
    : sealEnvelope_(std::move(sealEnvelope)), openEnvelope_(std::move(openEnvelope)) {}

std::shared_ptr<MotionDatagramCodec> MotionDatagramCodec::forExporter(std::shared_ptr<SessionKeyExporter> exporter) {
    return std::make_shared<MotionDatagramCodec>(
        [exporter](ByteView payload, const MotionAuthenticationContext& context) {
            return exporter->sealMotion(payload, context);
        },
        [exporter](ByteView envelope, const MotionAuthenticationContext& context) {
            return exporter->openMotion(envelope, context);
        });
}

MotionAuthenticationContext MotionDatagramCodec::authenticationContext(const MotionDatagramHeader& header,
                                                                       ByteView encodedHeader) {
    return MotionAuthenticationContext{
        .version = header.version,
        .authorityContext = Bytes(encodedHeader.begin() + 2, encodedHeader.end()),
        .kind = rawValue(header.kind),
    };
}

std::expected<Bytes, MotionDatagramFailure> MotionDatagramCodec::seal(MotionDatagramKind kind,
                                                                      std::uint64_t offerSequence, std::uint64_t epoch,
                                                                      std::uint64_t leaseGeneration,
                                                                      ByteView payload) const {
    if (payload.size() > maximumPlaintextBytes) {
        return fail(MotionDatagramCodecError::plaintextTooLarge(static_cast<std::int64_t>(payload.size())));
    }
    const MotionDatagramHeader header{
        .version = version,
        .kind = kind,
        .offerSequence = offerSequence,
        .epoch = epoch,
        .leaseGeneration = leaseGeneration,
        .plaintextLength = static_cast<std::uint32_t>(payload.size()),
    };
    if (auto refused = checkSequenceAndFence(header)) return fail(*refused);

    Bytes datagram = encodeHeader(header);
    auto envelope = sealEnvelope_(payload, authenticationContext(header, datagram));
    if (!envelope) return std::unexpected(MotionDatagramFailure(envelope.error()));
    datagram.insert(datagram.end(), envelope->begin(), envelope->end());
    if (datagram.size() > maximumDatagramBytes) {
        return fail(MotionDatagramCodecError::datagramTooLarge(static_cast<std::int64_t>(datagram.size())));
    }
    return datagram;
}

std::expected<DecodedMotionDatagram, MotionDatagramFailure> MotionDatagramCodec::open(ByteView datagram) const {
    const auto length = static_cast<std::int64_t>(datagram.size());
    if (datagram.size() < minimumDatagramBytes) return fail(MotionDatagramCodecError::datagramTooSmall(length));
    if (datagram.size() > maximumDatagramBytes) return fail(MotionDatagramCodecError::datagramTooLarge(length));

    ByteReader in(datagram.first(headerBytes));
    MotionDatagramHeader header;
    header.version = *in.u8();
    if (header.version != version) return fail(MotionDatagramCodecError::unsupportedVersion(header.version));
    const std::uint8_t kindByte = *in.u8();
    auto kind = enumFromRaw<MotionDatagramKind>(kindByte);
    if (!kind) return fail(MotionDatagramCodecError::unknownKind(kindByte));
    header.kind = *kind;
    header.offerSequence = *in.u64();
    header.epoch = *in.u64();
    header.leaseGeneration = *in.u64();
    header.plaintextLength = *in.u32();

    if (auto refused = checkSequenceAndFence(header)) return fail(*refused);
    if (header.plaintextLength > maximumPlaintextBytes) {
        return fail(MotionDatagramCodecError::plaintextTooLarge(header.plaintextLength));
    }
    if (datagram.size() - headerBytes != header.plaintextLength + envelopeOverheadBytes) {
        return fail(MotionDatagramCodecError::inconsistentLength(
            header.plaintextLength, length - static_cast<std::int64_t>(minimumDatagramBytes)));
    }

    auto payload = openEnvelope_(datagram.subspan(headerBytes), authenticationContext(header, datagram.first(headerBytes)));
    if (!payload) return std::unexpected(MotionDatagramFailure(payload.error()));
    return DecodedMotionDatagram{header, std::move(*payload)};
}

}  // namespace veltrin
