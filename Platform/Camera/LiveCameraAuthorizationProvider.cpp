#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Camera/V4L2Nodes.hpp"
#include "Toolkit/HostClock.hpp"

namespace veltrin {

namespace {

constexpr double kReadingLifetimeMs = 1000;

std::vector<int> openAllVideoNodes() {
    std::vector<int> results;
    for (const V4L2Node& node : enumerateV4L2Nodes()) {
        const int fd = ::open(node.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            results.push_back(0);
        } else {
            results.push_back(errno);
        }
    }
    return results;
}

}  // namespace

CameraAuthorizationState cameraAuthorizationFromOpenResults(std::span<const int> openResults) {
    bool refused = false;
    for (const int result : openResults) {
        if (result == 0) return CameraAuthorizationState::authorized;
        if (result == EACCES || result == EPERM) refused = true;
    }
    return refused ? CameraAuthorizationState::denied : CameraAuthorizationState::authorized;
}

CameraAuthorizationState LiveCameraAuthorizationProvider::authorizationState() const {
    const double now = hostTimeMilliseconds();
    std::lock_guard lock(mutex_);
    if (!readAtMs_ || now - *readAtMs_ >= kReadingLifetimeMs || now < *readAtMs_) {
        state_ = cameraAuthorizationFromOpenResults(openAllVideoNodes());
        readAtMs_ = now;
    }
    return state_;
}

void LiveCameraAuthorizationProvider::requestAccess(std::function<void(bool granted)> completion) {
    completion(authorizationState() == CameraAuthorizationState::authorized);
}

}  // namespace veltrin
