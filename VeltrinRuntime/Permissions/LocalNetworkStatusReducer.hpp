#pragma once

#include "VeltrinRuntime/Permissions/LocalNetworkObservation.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"

namespace veltrin {

// The fixed rules that fold observations into a LocalNetworkStatus. Only a ready
// browser shows that a privacy protection let the application through; a policy
// denial sticks until the user requests access again, which restarts the check.
struct LocalNetworkStatusReducer {
    LocalNetworkStatusReducer() = delete;

    static void reduce(LocalNetworkStatus& status, const LocalNetworkObservation& observation);
    static LocalNetworkStatus reducing(LocalNetworkStatus status, const LocalNetworkObservation& observation);
};

}  // namespace veltrin
