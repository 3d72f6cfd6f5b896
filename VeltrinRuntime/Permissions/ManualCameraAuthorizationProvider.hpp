#pragma once

#include <mutex>

#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"

namespace veltrin {

// A camera permission for tests: the test sets the state and the answer to a request,
// and reads how often access was requested. Thread-safe.
class ManualCameraAuthorizationProvider final : public CameraAuthorizationProviding {
public:
    explicit ManualCameraAuthorizationProvider(
        CameraAuthorizationState state = CameraAuthorizationState::authorized);

    CameraAuthorizationState authorizationState() const override;
    // Answers at once with the answer set by setAnswer (default: refused); a granted
    // request also makes the state authorized, a refused one denied.
    void requestAccess(std::function<void(bool granted)> completion) override;

    void setState(CameraAuthorizationState state);
    void setAnswer(bool granted);
    int requestCount() const;

private:
    mutable std::mutex mutex_;
    CameraAuthorizationState state_;
    bool answer_ = false;
    int requests_ = 0;
};

}  // namespace veltrin
