// The executable identity of a peer process: the ELF section lookup over a hostile file, then the
// strict parse of the section's text.
#include <cstddef>
#include <cstdint>

#include "InputInjectionIPC/ElfSectionReader.hpp"
#include "InputInjectionIPC/ExecutableIdentity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const veltrin::ByteView bytes(data, size);
    const auto section = veltrin::readElfSection(veltrin::MemoryElfByteSource(bytes), ".veltrin.identity",
                                                 veltrin::ExecutableIdentity::maximumBytes);
    if (section && *section) {
        if (auto identity = veltrin::ExecutableIdentity::parse(**section)) (void)identity->text();
    }
    if (auto identity = veltrin::ExecutableIdentity::parse(bytes)) {
        const auto text = identity->text();
        if (veltrin::ExecutableIdentity::parse(veltrin::asBytes(text)) != identity) __builtin_trap();
    }
    return 0;
}
