#include "VeltrinRuntime/Configuration/DraftID.hpp"

namespace veltrin {

template class ConfigurationIdentifier<DraftIDTag>;

}  // namespace veltrin
