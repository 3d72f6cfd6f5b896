// A satellite's hello and the proof frame that follows the host's challenge, both from a
// stranger: decoding never crashes, every malformed proof frame is invalidHello, a decoded
// proof re-encodes to the same frame, and the host admits a hello naming its stored key only
// with the proof it computes itself, which no input can know beforehand.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "PeerLink/HelloProof.hpp"
#include "PeerLink/HelloV2.hpp"
#include "Toolkit/Crypto.hpp"

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader input(ByteView(data, size));
    const auto helloLength = input.u16();
    if (!helloLength) return 0;
    const auto helloBody = input.raw(std::min<std::size_t>(*helloLength, input.remaining()));
    const auto proofFrame = input.raw(input.remaining());
    if (!helloBody || !proofFrame) return 0;

    const auto proof = HelloProof::decode(*proofFrame);
    if (!proof) {
        if (proof.error() != LinkFailure::invalidHello) std::abort();
        return 0;
    }
    if (!proof->empty() && proof->size() != HelloProof::size) std::abort();
    const Bytes again = HelloProof::encode(*proof);
    if (!std::equal(again.begin(), again.end(), proofFrame->begin(), proofFrame->end())) std::abort();

    const auto hello = HelloV2::decode(*helloBody);
    if (!hello) return 0;
    // The host's key per input, so no input carries a proof learned from an earlier run.
    const auto digest = crypto::sha256(ByteView(data, size));
    HelloProofKey key = HelloProofKey::of(digest);
    const Bytes challenge(HelloV2::nonceSize, 0x5a);
    for (const bool takesBootstrap : {false, true}) {
        const bool admitted = HelloProof::admits(*hello, *helloBody, challenge, *proof, {key}, takesBootstrap);
        bool bootstrap = false;
        for (const auto& offer : hello->offers) bootstrap = bootstrap || offer.isBootstrap();
        if (admitted && !(takesBootstrap && bootstrap)) std::abort();
    }
    // A hello naming the host's key is admitted with the host's own proof, and only for it.
    if (!hello->offers.empty() && hello->offers.front().isStored()) {
        key.offer = hello->offers.front();
        const Bytes genuine = HelloProof::make(key.key, challenge, *helloBody);
        if (!HelloProof::admits(*hello, *helloBody, challenge, genuine, {key}, false)) std::abort();
        if (HelloProof::admits(*hello, *helloBody, Bytes(HelloV2::nonceSize, 0x5b), genuine, {key}, false)) {
            std::abort();
        }
    }
    return 0;
}
