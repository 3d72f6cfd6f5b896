#pragma once

#include <functional>
#include <memory>

#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"

namespace veltrin {

// Reads the camera permission and asks the user for it only while it is undecided.
// Holds no mutable state.
class CameraAuthorizationService {
public:
    explicit CameraAuthorizationService(std::shared_ptr<CameraAuthorizationProviding> provider);

    CameraAuthorizationState currentState() const;

    // Completes with the current state, without asking, unless it is notDetermined; then
    // it asks and completes with authorized or denied from the answer (not from a new
    // reading) and requestedAccess set. `completion` runs on any thread.
    void requestAuthorizationIfNeeded(std::function<void(CameraAuthorizationDecision)> completion) const;

private:
    std::shared_ptr<CameraAuthorizationProviding> provider_;
};

}  // namespace veltrin
