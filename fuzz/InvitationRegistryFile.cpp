// "invitations.json" as a person or another program may have left it: reading never crashes,
// and whatever reads writes back to bytes that read as the same records and write again
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const auto records = FileInvitationRegistry::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!records) return 0;
    const auto value = FileInvitationRegistry::encode(*records);
    if (!value) std::abort();
    const auto bytes = json::write(*value);
    if (!bytes) std::abort();
    const auto again = FileInvitationRegistry::decode(*bytes);
    if (!again || *again != *records) std::abort();
    const auto second = FileInvitationRegistry::encode(*again);
    if (!second || json::write(*second) != bytes) std::abort();
    return 0;
}
