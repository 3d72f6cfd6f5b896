#pragma once

#include "VeltrinRuntime/Permissions/InputModePersisting.hpp"

namespace veltrin {

// Stands in where storing control mode is not wired: every call fails with
// DisabledInputModePersistenceError::disabled.
class DisabledInputModePersister final : public InputModePersisting {
public:
    void persistControlMode(const InputControlPreparationRequest& expected, Completion completion) override;
};

}  // namespace veltrin
