// Control messages arrive from the other computer inside sealed records: decoding
// never crashes, and whatever decodes encodes back to exactly the same bytes
// (the codec checks the same rules both ways and has one form per value).
#include <cstdint>
#include <cstdlib>

#include "PeerLink/ControlCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const veltrin::ByteView bytes(data, size);
    auto decoded = veltrin::ControlCodec::decode(bytes);
    if (!decoded) return 0;
    auto encoded = veltrin::ControlCodec::encode(*decoded);
    if (!encoded) std::abort();
    if (encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), data)) std::abort();
    (void)decoded->description();
    (void)decoded->sessionID();
    return 0;
}
