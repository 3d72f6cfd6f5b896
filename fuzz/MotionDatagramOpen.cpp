// Motion datagrams arrive over UDP from anyone on the network: opening one never
// crashes, and whatever opens satisfies the size and fence rules. Two codecs
// are driven: one over real session keys (so forged envelopes must fail) and
// one whose envelope is the plaintext between the sequence bytes and the tag,
// which lets the fuzzer reach every header rule.
#include <cstdint>
#include <cstdlib>

#include "PeerLink/MotionDatagramCodec.hpp"
#include "Toolkit/Crypto.hpp"

namespace {

using namespace veltrin;

std::expected<Bytes, SessionKeyExporterError> plainOpen(ByteView envelope, const MotionAuthenticationContext& c) {
    if (envelope.size() < 24 || c.authorityContext.size() != 28) std::abort();
    return Bytes(envelope.begin() + 8, envelope.end() - 16);
}

std::expected<Bytes, SessionKeyExporterError> plainSeal(ByteView, const MotionAuthenticationContext&) {
    return std::unexpected(sessionkeyexporter::SequenceOverflow{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MotionDatagramCodec plain(plainSeal, plainOpen);

    // Keys per input (a digest of it), so no input can carry a genuine envelope
    // learned from earlier runs.
    const ByteView datagram(data, size);
    const auto digest = crypto::sha256(datagram);
    auto keyed = MotionDatagramCodec::forExporter(
        SessionKeyExporter::make(digest, Bytes(32, 2), Bytes(32, 3), PeerRole::satellite, 0, 0).value());
    if (keyed->open(datagram)) std::abort();  // nobody holds the host's key here
    if (auto opened = plain.open(datagram)) {
        const auto& h = opened->header;
        if (opened->payload.size() != h.plaintextLength || size != 54 + h.plaintextLength) std::abort();
        if (h.offerSequence == 0) std::abort();
        const bool fenced = h.epoch != 0 && h.leaseGeneration != 0;
        if ((h.kind == MotionDatagramKind::motionData) != fenced) std::abort();
        if (h.kind != MotionDatagramKind::motionData && (h.epoch != 0 || h.leaseGeneration != 0)) std::abort();
    }
    return 0;
}
