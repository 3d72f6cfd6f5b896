#pragma once

#include "VeltrinRuntime/Configuration/ConfigurationIdentifier.hpp"

namespace veltrin {

struct DraftIDTag {
    static constexpr std::string_view typeName = "DraftID";
};

// Names one onboarding draft; a configuration remembers the draft it was committed from.
using DraftID = ConfigurationIdentifier<DraftIDTag>;

extern template class ConfigurationIdentifier<DraftIDTag>;

}  // namespace veltrin
