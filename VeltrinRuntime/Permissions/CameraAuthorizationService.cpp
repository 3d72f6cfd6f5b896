#include "VeltrinRuntime/Permissions/CameraAuthorizationService.hpp"

#include <utility>

namespace veltrin {

CameraAuthorizationService::CameraAuthorizationService(std::shared_ptr<CameraAuthorizationProviding> provider)
    : provider_(std::move(provider)) {}

CameraAuthorizationState CameraAuthorizationService::currentState() const { return provider_->authorizationState(); }

void CameraAuthorizationService::requestAuthorizationIfNeeded(
    std::function<void(CameraAuthorizationDecision)> completion) const {
    const CameraAuthorizationState state = provider_->authorizationState();
    if (state != CameraAuthorizationState::notDetermined) {
        completion(CameraAuthorizationDecision{.state = state, .requestedAccess = false});
        return;
    }
    provider_->requestAccess([completion = std::move(completion)](bool granted) {
        completion(CameraAuthorizationDecision{
            .state = granted ? CameraAuthorizationState::authorized : CameraAuthorizationState::denied,
            .requestedAccess = true,
        });
    });
}

}  // namespace veltrin
