#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"

namespace veltrin {

std::expected<std::optional<OnboardingDraft>, ConfigurationError> FileDraftRepository::load() const {
    auto bytes = store.read();
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<OnboardingDraft>();
    const auto value = json::parse(**bytes);
    if (!value) return std::unexpected(ConfigStoreError::corrupted);
    auto draft = OnboardingDraft::fromJson(*value);
    if (!draft || draft->schemaVersion != OnboardingDraft::currentSchemaVersion) {
        return std::unexpected(ConfigStoreError::corrupted);
    }
    return std::optional<OnboardingDraft>(std::move(*draft));
}

std::expected<void, ConfigurationError> FileDraftRepository::save(const OnboardingDraft& draft) const {
    return store.write(draft.toJson());
}

std::expected<void, ConfigurationError> FileDraftRepository::remove() const { return store.remove(); }

bool FileDraftRepository::hasDraftArtifact() const { return store.exists(); }

}  // namespace veltrin
