#include "VeltrinRuntime/Permissions/DisabledInputModePersister.hpp"

namespace veltrin {

void DisabledInputModePersister::persistControlMode(const InputControlPreparationRequest&, Completion completion) {
    completion(std::unexpected(ConfigurationError(DisabledInputModePersistenceError::disabled)));
}

}  // namespace veltrin
