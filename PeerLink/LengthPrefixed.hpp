#pragma once

#include <cstdint>
#include <optional>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The byte count as unsigned 32-bit big-endian, then the bytes. The caller
// keeps `data` under 4 GiB.
inline void appendLengthPrefixed(ByteWriter& out, ByteView data) {
    out.u32(static_cast<std::uint32_t>(data.size()));
    out.raw(data);
}

// Reads a 32-bit length and that many bytes; nothing when either runs past the end.
inline std::optional<Bytes> readLengthPrefixed(ByteReader& in) {
    auto length = in.u32();
    if (!length) return std::nullopt;
    auto body = in.raw(*length);
    if (!body) return std::nullopt;
    return Bytes(body->begin(), body->end());
}

}  // namespace veltrin
