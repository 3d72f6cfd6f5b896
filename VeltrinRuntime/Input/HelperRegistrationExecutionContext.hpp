#pragma once

#include <cstdint>

namespace veltrin {

// Who asks for a registration change: an operation the user started in the windowed
// application, an explicit diagnostic, or a headless run. Only `gui` and
// `explicitDiagnostic` may change the registration; only `gui` may open the settings.
enum class HelperRegistrationExecutionContext : std::uint8_t { gui, explicitDiagnostic, headless };

}  // namespace veltrin
