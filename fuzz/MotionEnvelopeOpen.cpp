// Motion envelopes arrive as UDP datagrams from anyone on the network.
// Opening any bytes under any context never crashes; a genuine envelope with
// any byte of it or of its context changed never opens and never moves the
// watermark. Input: version, kind, a flip mask length byte and the mask (over
// the envelope, then the context), then the payload.
#include <cstdint>
#include <cstdlib>

#include "PeerLink/SessionKeyExporter.hpp"

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes psk(32, 0x31), sessionID(32, 0x32), transcriptHash(32, 0x33);
    static auto host = SessionKeyExporter::make(psk, sessionID, transcriptHash, PeerRole::host, 0, 0).value();
    auto satellite = SessionKeyExporter::make(psk, sessionID, transcriptHash, PeerRole::satellite, 0, 0).value();

    ByteReader reader(ByteView(data, size));
    auto version = reader.u8();
    auto kind = reader.u8();
    auto maskLength = reader.u8();
    if (!version || !kind || !maskLength) return 0;
    auto mask = reader.raw(std::min<std::size_t>(*maskLength, reader.remaining()));
    ByteView payload = reader.rest();
    MotionAuthenticationContext context{*version, Bytes(28, 0x44), *kind};

    if (satellite->openMotion(ByteView(data, size), context) || satellite->receiveWatermark() != 0) std::abort();

    auto envelope = host->sealMotion(payload, context);
    if (!envelope) {
        if (payload.size() <= SessionKeyExporter::maximumPayloadBytes) std::abort();
        return 0;
    }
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
    return 0;
}
