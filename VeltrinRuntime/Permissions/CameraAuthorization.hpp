#pragma once

#include <functional>

namespace veltrin {

// The program's own view of its permission to capture video.
enum class CameraAuthorizationState {
    notDetermined,
    denied,
    restricted,
    authorized,
};

// The result of an access request.
struct CameraAuthorizationDecision {
    CameraAuthorizationState state = CameraAuthorizationState::notDetermined;
    // The user was asked in this request.
    bool requestedAccess = false;

    bool mayStartCapture() const { return state == CameraAuthorizationState::authorized; }

    friend bool operator==(const CameraAuthorizationDecision&, const CameraAuthorizationDecision&) = default;
};

// The platform's camera permission.
class CameraAuthorizationProviding {
public:
    virtual ~CameraAuthorizationProviding() = default;

    virtual CameraAuthorizationState authorizationState() const = 0;
    // Asks for access; `completion` receives whether access was granted, on any thread,
    // possibly before requestAccess returns.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

}  // namespace veltrin
