// "installation.json" as a person or another program may have left it: reading never crashes,
// an identity read is lower-case UUID text, and the file written for it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const auto identity = InstallationIdentityStore::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!identity) return 0;
    if (veltrin::canonicalUuid(identity->value()) != identity->value()) std::abort();
    if (InstallationIdentityStore::decode(InstallationIdentityStore::encode(*identity)) != identity) std::abort();
    return 0;
}
