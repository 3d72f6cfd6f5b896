// "config.json" as a person or another program may have left it: reading never crashes,
// and whatever reads writes back to bytes that read as an equal value and write again
// unchanged. The older schema 2 does not carry the input-permission onboarding version.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto read = ActiveConfig::fromJson(*value);
    if (!read) {
        if (read.error().description().empty()) std::abort();
        return 0;
    }
    if (read->schemaVersion != 2 && read->schemaVersion != 3) std::abort();
    const auto json = read->toJson();
    if (!json) std::abort();
    const auto bytes = json::write(*json);
    if (!bytes) std::abort();
    const auto reparsed = json::parse(*bytes);
    if (!reparsed) std::abort();
    const auto again = ActiveConfig::fromJson(*reparsed);
    if (!again) std::abort();
    ActiveConfig expected = *read;
    if (expected.schemaVersion == 2) expected.inputPermissionOnboardingVersion.reset();
    if (*again != expected) std::abort();
    const auto json2 = again->toJson();
    if (!json2 || json::write(*json2) != bytes) std::abort();
    return 0;
}
