#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"

namespace veltrin {

ManualCameraAuthorizationProvider::ManualCameraAuthorizationProvider(CameraAuthorizationState state)
    : state_(state) {}

CameraAuthorizationState ManualCameraAuthorizationProvider::authorizationState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ManualCameraAuthorizationProvider::requestAccess(std::function<void(bool granted)> completion) {
    bool granted = false;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        granted = answer_;
        state_ = granted ? CameraAuthorizationState::authorized : CameraAuthorizationState::denied;
    }
    completion(granted);
}

void ManualCameraAuthorizationProvider::setState(CameraAuthorizationState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void ManualCameraAuthorizationProvider::setAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    answer_ = granted;
}

int ManualCameraAuthorizationProvider::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace veltrin
