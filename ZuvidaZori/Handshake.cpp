#include "ZuvidaZori/Handshake.hpp"

#include "Toolkit/Crypto.hpp"

namespace veltrin {

std::optional<Bytes> Handshake::randomBytes(std::size_t count) {
    if (count == 0) return Bytes{};
    return crypto::secureRandomBytes(count);
}

}  // namespace veltrin
