// Lease wire decoding of peer bytes: total over any input, and whatever decodes
// re-encodes to exactly the same bytes (one encoding per value).
#include <cstdint>
#include <cstdlib>

#include "LeaseModel/LeaseWireCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const veltrin::ByteView bytes(data, size);
    auto decoded = veltrin::LeaseWireCodec::decode(bytes);
    if (!decoded) {
        (void)veltrin::description(decoded.error());
        return 0;
    }
    auto encoded = veltrin::LeaseWireCodec::encode(*decoded);
    if (!encoded || encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), bytes.begin())) std::abort();
    return 0;
}
