// An older "config.json" as the start-up migration reads it: generic JSON, then the legacy
// layout or an active configuration. Reading never crashes, a refusal is always "corrupted",
// and a legacy-layout value writes back to bytes that read as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/LegacyConfigMigration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const auto read = LegacyConfigMigration::readFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) {
        if (read.error() != ConfigurationError(ConfigStoreError::corrupted)) std::abort();
        return 0;
    }
    if (const auto* config = std::get_if<ActiveConfig>(&*read)) {
        if (config->schemaVersion != 2 && config->schemaVersion != 3) std::abort();
        return 0;
    }
    const AppConfig& legacy = std::get<AppConfig>(*read);
    const auto bytes = json::write(legacy.toJson());
    if (!bytes) std::abort();
    const auto again = LegacyConfigMigration::readFile(*bytes);
    if (!again || !std::holds_alternative<AppConfig>(*again) || std::get<AppConfig>(*again) != legacy) std::abort();
    return 0;
}
