#include "VeltrinRuntime/Configuration/CredentialID.hpp"

namespace veltrin {

template class ConfigurationIdentifier<CredentialIDTag>;

}  // namespace veltrin
