#pragma once

#include <cstdint>
#include <variant>

#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

namespace veltrin {

// What start-up preparation refuses of its own: a committed configuration whose credential is
// not a 32-byte key in the credential repository, or a draft that does not validate.
enum class RuntimeBootstrapError : std::uint8_t { activeCredentialUnavailable, draftInvalid };

// A failure of start-up preparation: its own refusal, or a store's error unchanged.
using RuntimeBootstrapFailure = std::variant<RuntimeBootstrapError, ConfigurationError>;

}  // namespace veltrin
