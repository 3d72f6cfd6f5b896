#pragma once

#include <cstdint>

namespace veltrin {

// Why a registration operation failed.
enum class HelperRegistrationFailure : std::uint8_t {
    mutationNotAllowed,   // headless ensure or replace; opening the settings from anything but gui
    operationInProgress,  // a replace is running
    operationCancelled,   // the task or the operation was cancelled or superseded
    helperNotFound,       // the service manager does not know the helper
    drainFailed,          // the caller's drain answered false
    unregisterFailed,     // the backend reported an unregistration error
    unregisterTimedOut,   // no unregistration result within the time-out
    registerFailed,       // registration ended neither enabled nor awaiting approval nor not found
};

}  // namespace veltrin
