#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why a configuration transaction was refused: the value given is not acceptable, or the
// stored draft or active configuration is not the one the caller acted on.
enum class RuntimeConfigurationError : std::uint8_t {
    invalidDraft,                // the draft or value given is not acceptable
    draftChanged,                // the stored draft moved on, or is gone
    activeConfigurationChanged,  // the stored active configuration moved on, is gone, or lost its key
};

// The case name.
std::string_view description(RuntimeConfigurationError error);

// The fixed text the application shows for each case.
std::string_view userFacingErrorDescription(RuntimeConfigurationError error);

}  // namespace veltrin
