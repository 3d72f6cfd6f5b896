// Lease wire decoding of peer bytes: total over any input, and whatever decodes
// re-encodes to exactly the same bytes (one encoding per value), but for the earlier
// revocation form that ends at its cleanup byte: it re-encodes as the current form
// naming no posted sequence, that is the same bytes followed by eight zero bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "LeaseModel/LeaseWireCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const veltrin::ByteView bytes(data, size);
    auto decoded = veltrin::LeaseWireCodec::decode(bytes);
    if (!decoded) {
        (void)veltrin::description(decoded.error());
        return 0;
    }
    auto encoded = veltrin::LeaseWireCodec::encode(*decoded);
    if (!encoded || encoded->size() < size || !std::equal(bytes.begin(), bytes.end(), encoded->begin())) std::abort();
    const auto tail = encoded->size() - size;
    const bool earlierRevocation = tail == 8 && std::holds_alternative<veltrin::LeaseRevoked>(*decoded) &&
                                   std::all_of(encoded->begin() + size, encoded->end(), [](auto b) { return b == 0; });
    if (tail != 0 && !earlierRevocation) std::abort();
    return 0;
}
