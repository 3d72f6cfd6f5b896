#include "VeltrinInputInjector/InjectorNonceSource.hpp"

#include <array>
#include <cstring>

#include "Toolkit/Crypto.hpp"

namespace veltrin {

std::uint64_t SystemInjectorNonceSource::nextNonce() {
    std::array<std::uint8_t, 8> bytes{};
    if (!crypto::fillSecureRandom(bytes)) return 1;
    std::uint64_t nonce = 0;
    for (std::uint8_t byte : bytes) nonce = (nonce << 8) | byte;
    return nonce <= 1 ? 1 : nonce;
}

}  // namespace veltrin
