// Motion envelopes arrive as UDP datagrams from anyone on the network.
// Every input runs under its own session keys, derived from a digest of the
// whole input, so no input can carry a genuine envelope learned from earlier
// runs. Opening any bytes under any context never crashes, and whatever opens
// is exactly what the key holder seals for that plaintext at that sequence; a
// genuine envelope with any byte of it or of its context changed never opens
// and never moves the watermark; the genuine one opens to its plaintext.
// Input: version, kind, a flip mask length byte and the mask (over the
// envelope, then the context), then the payload.
#include <cstdint>
#include <cstdlib>

#include "PeerLink/SessionKeyExporter.hpp"
#include "Toolkit/Crypto.hpp"

using namespace veltrin;

namespace {

const Bytes sessionID(32, 0x32), transcriptHash(32, 0x33);

std::shared_ptr<SessionKeyExporter> exporter(ByteView psk, PeerRole role, std::uint64_t sendSequence) {
    return SessionKeyExporter::make(psk, sessionID, transcriptHash, role, sendSequence, 0).value();
}

// Whatever a receiver opens must be what the key holder seals for that
// plaintext and context with the envelope's sequence number.
void checkGenuine(ByteView psk, ByteView envelope, ByteView plaintext, const MotionAuthenticationContext& context) {
    const std::uint64_t sequence = *ByteReader(envelope).u64();
    if (sequence == 0) std::abort();
    auto sealed = exporter(psk, PeerRole::host, sequence - 1)->sealMotion(plaintext, context);
    if (!sealed || !std::equal(sealed->begin(), sealed->end(), envelope.begin(), envelope.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto digest = crypto::sha256(input);
    const ByteView psk(digest);
    auto host = exporter(psk, PeerRole::host, 0);
    auto satellite = exporter(psk, PeerRole::satellite, 0);

    ByteReader reader(input);
    auto version = reader.u8();
    auto kind = reader.u8();
    auto maskLength = reader.u8();
    if (!version || !kind || !maskLength) return 0;
    auto mask = reader.raw(std::min<std::size_t>(*maskLength, reader.remaining()));
    ByteView payload = reader.rest();
    MotionAuthenticationContext context{*version, Bytes(28, 0x44), *kind};

    if (auto opened = satellite->openMotion(input, context)) {
        checkGenuine(psk, input, *opened, context);
        satellite = exporter(psk, PeerRole::satellite, 0);
    } else if (satellite->receiveWatermark() != 0) {
        std::abort();
    }

    auto envelope = host->sealMotion(payload, context);
    if (!envelope) {
        if (payload.size() <= SessionKeyExporter::maximumPayloadBytes) std::abort();
        return 0;
    }
    if (envelope->size() != payload.size() + SessionKeyExporter::minimumEnvelopeBytes) std::abort();
    Bytes tampered = *envelope;
    MotionAuthenticationContext otherContext = context;
    for (std::size_t i = 0; i < mask->size(); ++i) {
        std::uint8_t flip = (*mask)[i];
        if (i < tampered.size()) {
            tampered[i] ^= flip;
        } else if (i - tampered.size() < otherContext.authorityContext.size()) {
            otherContext.authorityContext[i - tampered.size()] ^= flip;
        } else {
            otherContext.kind ^= flip;
        }
    }
    if (tampered != *envelope || otherContext != context) {
        if (satellite->openMotion(tampered, otherContext) || satellite->receiveWatermark() != 0) std::abort();
    }
    auto opened = satellite->openMotion(*envelope, context);
    if (!opened || !std::equal(opened->begin(), opened->end(), payload.begin(), payload.end())) std::abort();
    if (satellite->receiveWatermark() != 1 || satellite->openMotion(*envelope, context)) std::abort();  // a replay
    return 0;
}
