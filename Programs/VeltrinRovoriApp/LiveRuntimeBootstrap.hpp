#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"
#include "VeltrinRuntime/RuntimeBootstrap.hpp"

namespace veltrin {

// The production bootstrap: the configuration folder (`ConfigStore::directory()`, by the XDG
// rules; none is the lookup's error and the application degrades to onboarding),
// the pairing keys and bootstrap secrets in `secrets` (the Secret Service when absent) under
// the application's bundle identifier, the file invitation registry, and the older single
// pairing key read and deleted there. Nothing is read or written before `prepare`.
// `directory` replaces the configuration folder (tests).
std::expected<std::unique_ptr<RuntimeBootstrap>, ConfigurationError> makeLiveRuntimeBootstrap(
    std::shared_ptr<GenericPasswordStore> secrets = nullptr,
    std::optional<std::filesystem::path> directory = std::nullopt);

}  // namespace veltrin
