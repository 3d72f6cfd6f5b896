// EDID bytes as a display reports them: the reader checks the block's length, header and
// checksum, and a name is plain printable text. The input is read as it is and once more
// with its checksum mended, so the fuzzer also reaches past the checksum.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/X11Host/EdidIdentity.hpp"
#include "Toolkit/Uuid.hpp"

namespace {

void check(std::span<const std::uint8_t> bytes) {
    const auto identity = veltrin::EdidIdentity::parse(bytes);
    if (!identity) return;
    if (bytes.size() < veltrin::EdidIdentity::baseBlockSize) __builtin_trap();
    if (const auto& name = identity->monitorName) {
        if (name->empty() || name->size() > 13 || name->front() == ' ' || name->back() == ' ') __builtin_trap();
        for (const char c : *name) {
            if (c < 0x20 || c > 0x7E) __builtin_trap();
        }
    }
    const auto uuid = veltrin::parseUuid(identity->stableIdentifier());
    if (!uuid || ((*uuid)[6] >> 4) != 5) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check(bytes);
    if (size >= veltrin::EdidIdentity::baseBlockSize) {
        std::vector<std::uint8_t> mended(bytes.begin(), bytes.end());
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < veltrin::EdidIdentity::baseBlockSize; ++i) sum = static_cast<std::uint8_t>(sum + mended[i]);
        mended[veltrin::EdidIdentity::baseBlockSize - 1] = static_cast<std::uint8_t>(0x100 - sum);
        check(mended);
    }
    return 0;
}
