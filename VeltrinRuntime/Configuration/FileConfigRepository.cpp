#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"

namespace veltrin {

std::expected<std::optional<ActiveConfig>, ConfigurationError> FileConfigRepository::loadActive() const {
    auto bytes = store.read();
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<ActiveConfig>();
    const auto value = json::parse(**bytes);
    if (!value) return std::unexpected(ConfigStoreError::corrupted);
    auto config = ActiveConfig::fromJson(*value);
    if (!config || config->schemaVersion != ActiveConfig::currentSchemaVersion) {
        return std::unexpected(ConfigStoreError::corrupted);
    }
    return std::optional<ActiveConfig>(std::move(*config));
}

std::expected<void, ConfigurationError> FileConfigRepository::writeActive(const ActiveConfig& config) const {
    if (config.schemaVersion != ActiveConfig::currentSchemaVersion || !config.panicShortcut.isValid()) {
        return std::unexpected(ConfigStoreError::corrupted);
    }
    auto value = config.toJson();
    if (!value) return std::unexpected(ConfigurationError(value.error()));
    return store.write(*value);
}

std::expected<void, ConfigurationError> FileConfigRepository::deleteActive() const { return store.remove(); }

bool FileConfigRepository::hasConfigArtifact() const { return store.exists(); }

}  // namespace veltrin
