// Messages on the local socket between the two programs: decoding is total and round-trips.
#include <cstddef>
#include <cstdint>

#include "InputInjectionIPC/InjectorSocketEnvelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto envelope = veltrin::InjectorSocketEnvelope::decode(veltrin::ByteView(data, size));
    if (envelope && veltrin::InjectorSocketEnvelope::decode(envelope->encode()) != envelope) __builtin_trap();
    return 0;
}
