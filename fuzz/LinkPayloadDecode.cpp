// Gaze reports and pings arrive as JSON from the other computer: decoding never
// crashes, and whatever decodes encodes again and decodes to the same value.
#include <cstdint>
#include <cstdlib>

#include "PeerLink/LinkAppPayload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = veltrin::LinkAppPayload::decode(veltrin::ByteView(data, size));
    if (!decoded) return 0;
    auto encoded = decoded->encode();
    if (!encoded) std::abort();  // a decoded report holds only finite numbers
    auto again = veltrin::LinkAppPayload::decode(*encoded);
    if (!again || !(*again == *decoded)) std::abort();
    return 0;
}
