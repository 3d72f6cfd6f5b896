// "draft.json" as a person or another program may have left it: reading never crashes,
// and whatever reads writes back to bytes that read as an equal value and write again
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto read = OnboardingDraft::fromJson(*value);
    if (!read) {
        if (read.error().description().empty()) std::abort();
        return 0;
    }
    const auto bytes = json::write(read->toJson());
    if (!bytes) std::abort();
    const auto reparsed = json::parse(*bytes);
    if (!reparsed) std::abort();
    const auto again = OnboardingDraft::fromJson(*reparsed);
    if (!again || *again != *read) std::abort();
    if (json::write(again->toJson()) != bytes) std::abort();
    return 0;
}
