#pragma once

#include <cstdint>

namespace veltrin {

enum class HelperRegistrationBackendFailure : std::uint8_t { registerFailed, unregisterFailed };

}  // namespace veltrin
