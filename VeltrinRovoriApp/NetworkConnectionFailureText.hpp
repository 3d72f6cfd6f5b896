#pragma once

#include <string_view>

#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"

namespace veltrin {

// What a person reads of a failed connection to the other computer, and what to do.
std::string_view networkConnectionFailureText(const NetworkConnectionFailure& failure);

}  // namespace veltrin
