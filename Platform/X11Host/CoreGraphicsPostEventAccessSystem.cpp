#include "Platform/X11Host/CoreGraphicsPostEventAccessSystem.hpp"

#include <utility>

namespace veltrin {

CoreGraphicsPostEventAccessSystem::CoreGraphicsPostEventAccessSystem(std::string displayName)
    : poster_(std::move(displayName)) {}

bool CoreGraphicsPostEventAccessSystem::preflightPostEventAccess() {
    const std::lock_guard lock(mutex_);
    return poster_.ensureConnected();
}

bool CoreGraphicsPostEventAccessSystem::requestPostEventAccess() { return preflightPostEventAccess(); }

bool CoreGraphicsPostEventAccessSystem::hasExplicitManagedPolicyRestriction() { return false; }

}  // namespace veltrin
