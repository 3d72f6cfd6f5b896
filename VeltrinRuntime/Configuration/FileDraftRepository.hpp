#pragma once

#include <filesystem>

#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
#include "VeltrinRuntime/Configuration/DraftRepository.hpp"

namespace veltrin {

// "draft.json" in the configuration folder. Reading refuses anything but a schema-1 draft as
// `corrupted` and leaves the file alone; saving writes the draft as it is.
class FileDraftRepository final : public DraftRepository {
public:
    static constexpr const char* fileName = "draft.json";

    explicit FileDraftRepository(const std::filesystem::path& directory) : store{directory / fileName} {}

    std::expected<std::optional<OnboardingDraft>, ConfigurationError> load() const override;
    std::expected<void, ConfigurationError> save(const OnboardingDraft& draft) const override;
    std::expected<void, ConfigurationError> remove() const override;
    bool hasDraftArtifact() const override;

    AtomicJSONStore store;
};

}  // namespace veltrin
