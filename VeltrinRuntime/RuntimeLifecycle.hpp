#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// The phase of the runtime as the user interface shows it: the case of its mode.
enum class RuntimeLifecycle : std::uint8_t { onboarding, measuring, calibrating, paused, stopping };

// The case name.
std::string_view rawValue(RuntimeLifecycle lifecycle);
// Exactly a case name; nothing otherwise.
std::optional<RuntimeLifecycle> runtimeLifecycleFromRawValue(std::string_view raw);

}  // namespace veltrin
