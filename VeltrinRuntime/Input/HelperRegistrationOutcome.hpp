#pragma once

#include "VeltrinRuntime/Input/HelperRegistrationStatus.hpp"

namespace veltrin {

// The registration status after an operation, and whether the operation changed it.
struct HelperRegistrationOutcome {
    HelperRegistrationStatus status = HelperRegistrationStatus::notFound;
    bool changedRegistration = false;

    bool operator==(const HelperRegistrationOutcome&) const = default;
};

}  // namespace veltrin
