#pragma once

#include <cstdint>

namespace veltrin {

// The injector helper's registration with the user's service manager. `requiresApproval`
// has no source on Linux (a user unit needs no approval) but stays a case the service handles.
enum class HelperRegistrationStatus : std::uint8_t { enabled, notRegistered, requiresApproval, notFound };

}  // namespace veltrin
