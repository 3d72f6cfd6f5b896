#pragma once

#include <filesystem>

#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
#include "VeltrinRuntime/Configuration/ConfigRepository.hpp"

namespace veltrin {

// "config.json" in the configuration folder. Reading refuses anything but a schema-3
// configuration as `corrupted` (only the migration reads schema 2) and leaves the file alone;
// writing refuses a configuration that is not schema 3 or whose panic shortcut is invalid.
class FileConfigRepository final : public ConfigRepository {
public:
    static constexpr const char* fileName = "config.json";

    explicit FileConfigRepository(const std::filesystem::path& directory) : store{directory / fileName} {}

    std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActive() const override;
    std::expected<void, ConfigurationError> writeActive(const ActiveConfig& config) const override;
    std::expected<void, ConfigurationError> deleteActive() const override;
    bool hasConfigArtifact() const override;

    AtomicJSONStore store;
};

}  // namespace veltrin
