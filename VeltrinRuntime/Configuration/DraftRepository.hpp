#pragma once

#include <expected>
#include <optional>

#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

namespace veltrin {

// Where the onboarding draft is kept.
class DraftRepository {
public:
    virtual ~DraftRepository() = default;
    // The draft, or nothing when there is no file.
    virtual std::expected<std::optional<OnboardingDraft>, ConfigurationError> load() const = 0;
    virtual std::expected<void, ConfigurationError> save(const OnboardingDraft& draft) const = 0;
    virtual std::expected<void, ConfigurationError> remove() const = 0;
    // Whether a file exists, whatever it holds; never reads it.
    virtual bool hasDraftArtifact() const = 0;
};

}  // namespace veltrin
