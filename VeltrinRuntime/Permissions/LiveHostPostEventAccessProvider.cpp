#include "VeltrinRuntime/Permissions/LiveHostPostEventAccessProvider.hpp"

namespace veltrin {

InputCapabilityStatus LiveHostPostEventAccessProvider::checkNow(bool requestAccess) {
    if (system_->preflightPostEventAccess()) return InputCapabilityStatus::granted();
    if (requestAccess && system_->requestPostEventAccess() && system_->preflightPostEventAccess()) {
        return InputCapabilityStatus::granted();
    }
    return InputCapabilityStatus::deniedOrRestricted(system_->hasExplicitManagedPolicyRestriction()
                                                         ? InputPermissionIssue::explicitManagedPolicy
                                                         : InputPermissionIssue::ambiguousDenial);
}

asio::awaitable<InputCapabilityStatus> LiveHostPostEventAccessProvider::checkPostEventAccess(bool requestAccess) {
    co_return checkNow(requestAccess);
}

}  // namespace veltrin
