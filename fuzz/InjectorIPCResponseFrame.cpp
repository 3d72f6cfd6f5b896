// Response frames as the application receives them from the helper: decoding is total, and any
// frame that decodes encodes again to a frame that decodes to the same value.
#include <cstddef>
#include <cstdint>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = veltrin::InjectorIPCCodec::decodeResponse(veltrin::ByteView(data, size));
    if (!decoded) return 0;
    (void)decoded->description();
    const auto encoded = veltrin::InjectorIPCCodec::encode(*decoded);
    if (!encoded) __builtin_trap();
    const auto again = veltrin::InjectorIPCCodec::decodeResponse(*encoded);
    if (!again || *again != *decoded) __builtin_trap();
    return 0;
}
