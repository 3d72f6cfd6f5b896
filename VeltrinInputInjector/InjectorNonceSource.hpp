#pragma once

#include <cstdint>

namespace veltrin {

// Nonces of cleanup and self-test probes.
class InjectorNonceSource {
public:
    virtual ~InjectorNonceSource() = default;
    virtual std::uint64_t nextNonce() = 0;
};

// 8 bytes from the system's random generator as an unsigned 64-bit number, with 0
// and 1 both returned as 1. Should the generator ever fail, the answer is 1: a
// nonce only tells a probe apart from other events, it guards no secret.
class SystemInjectorNonceSource final : public InjectorNonceSource {
public:
    std::uint64_t nextNonce() override;
};

}  // namespace veltrin
