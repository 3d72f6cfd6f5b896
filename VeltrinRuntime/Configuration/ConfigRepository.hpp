#pragma once

#include <expected>
#include <optional>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

namespace veltrin {

// Where the committed configuration is kept.
class ConfigRepository {
public:
    virtual ~ConfigRepository() = default;
    // The configuration, or nothing when there is no file.
    virtual std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActive() const = 0;
    virtual std::expected<void, ConfigurationError> writeActive(const ActiveConfig& config) const = 0;
    virtual std::expected<void, ConfigurationError> deleteActive() const = 0;
    // Whether a file exists, whatever it holds; never reads it.
    virtual bool hasConfigArtifact() const = 0;
};

}  // namespace veltrin
