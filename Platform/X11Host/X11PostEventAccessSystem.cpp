#include "Platform/X11Host/X11PostEventAccessSystem.hpp"

#include <utility>

namespace veltrin {

X11PostEventAccessSystem::X11PostEventAccessSystem(std::string displayName)
    : poster_(std::move(displayName)) {}

bool X11PostEventAccessSystem::preflightPostEventAccess() {
    const std::lock_guard lock(mutex_);
    return poster_.ensureConnected();
}

bool X11PostEventAccessSystem::requestPostEventAccess() { return preflightPostEventAccess(); }

bool X11PostEventAccessSystem::hasExplicitManagedPolicyRestriction() { return false; }

}  // namespace veltrin
