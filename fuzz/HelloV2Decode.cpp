// The peer's hello, read before anything is authenticated: decoding never
// crashes, every failure is invalidHello, and whatever decodes survives a
// round trip and can be validated against our own hello.
#include <cstdint>
#include <cstdlib>

#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloV2.hpp"

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = HelloV2::decode(ByteView(data, size));
    if (!decoded) {
        if (decoded.error() != LinkFailure::invalidHello) std::abort();
        return 0;
    }
    if (decoded->offers.size() > 2) std::abort();
    if (decoded->peerID.value().size() != 36) std::abort();
    auto again = HelloV2::decode(decoded->encoded());
    if (!again || *again != *decoded) std::abort();

    static const HelloV2 host{2, PeerRole::host, *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                              Bytes(16, 1), {CredentialOffer::stored(Bytes(16, 0xa0))}};
    static const HelloV2 satellite{2, PeerRole::satellite,
                                   *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), Bytes(16, 2),
                                   {CredentialOffer::bootstrap(UuidBytes{})}};
    for (const HelloV2* local : {&host, &satellite}) {
        auto transcript = HandshakeTranscript::validate(*local, *decoded);
        if (!transcript) continue;
        if (auto selected = transcript->selectOffer()) {
            if (transcript->sessionID(*selected).size() != 32) std::abort();
            if (transcript->finishedPlaintext(*selected).size() != 100) std::abort();
        }
    }
    return 0;
}
