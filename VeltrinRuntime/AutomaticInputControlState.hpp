#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// Whether gaze moves input by itself: off, waiting for a healthy session (arming), doing so
// (active), or held back for safety (paused).
enum class AutomaticInputControlState : std::uint8_t { off, arming, active, paused };

// The case name.
std::string_view rawValue(AutomaticInputControlState state);
// Exactly a case name; nothing otherwise.
std::optional<AutomaticInputControlState> automaticInputControlStateFromRawValue(std::string_view raw);

}  // namespace veltrin
