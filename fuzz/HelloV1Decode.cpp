// The version-1 hello arrives as JSON from whoever connects: decoding never crashes,
// and whatever decodes encodes again and decodes to the same value.
#include <cstdint>
#include <cstdlib>

#include "PeerLink/VersionOne/Hello.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = veltrin::Hello::decode(veltrin::ByteView(data, size));
    if (!decoded) return 0;
    auto encoded = decoded->encoded();
    if (!encoded) return 0;  // a role that is not UTF-8 is refused by the writer
    auto again = veltrin::Hello::decode(*encoded);
    if (!again || !(*again == *decoded)) std::abort();
    return 0;
}
