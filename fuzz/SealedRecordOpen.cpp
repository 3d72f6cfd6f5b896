// Sealed records arrive from the network after the handshake. Opening any
// bytes never crashes; a genuine record with any byte changed never opens and
// never moves the receive counter; the genuine record still opens afterwards.
// Input: a flip mask length byte, the mask, then the plaintext.
#include <cstdint>
#include <cstdlib>

#include "PeerLink/SecureChannel.hpp"
#include "Toolkit/Crypto.hpp"

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Keys per input (a digest of it), so no input can carry a genuine record
    // learned from earlier runs.
    ByteView input(data, size);
    const auto digest = crypto::sha256(input);
    const Bytes psk(digest.begin(), digest.end()), sessionID(32, 0x22);

    SecureChannel stranger(psk, sessionID, false);
    if (stranger.open(input) || stranger.lastRecvSeq() != 0) std::abort();

    ByteReader reader(input);
    auto maskLength = reader.u8();
    if (!maskLength) return 0;
    auto mask = reader.raw(std::min<std::size_t>(*maskLength, reader.remaining()));
    ByteView plaintext = reader.rest();

    SecureChannel host(psk, sessionID, true);
    SecureChannel satellite(psk, sessionID, false);
    auto record = host.seal(plaintext);
    if (!record || record->size() != plaintext.size() + SecureChannel::overhead) std::abort();

    Bytes tampered = *record;
    bool changed = false;
    for (std::size_t i = 0; i < mask->size() && i < tampered.size(); ++i) {
        tampered[i] ^= (*mask)[i];
        changed = changed || (*mask)[i] != 0;
    }
    if (changed) {
        if (satellite.open(tampered) || satellite.lastRecvSeq() != 0) std::abort();
    }
    auto opened = satellite.open(*record);
    if (!opened || !std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end())) std::abort();
    if (satellite.open(*record)) std::abort();  // a replay
    return 0;
}
