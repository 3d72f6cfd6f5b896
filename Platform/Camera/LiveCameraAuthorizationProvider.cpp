#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Camera/V4L2Nodes.hpp"
#include "Toolkit/HostClock.hpp"

namespace veltrin {

namespace {

constexpr double kReadingLifetimeMs = 1000;

}  // namespace

CameraAuthorizationState cameraAuthorizationFromAccessResults(std::span<const int> accessResults) {
    bool refused = false;
    for (const int result : accessResults) {
        if (result == 0) return CameraAuthorizationState::authorized;
        if (result == EACCES || result == EPERM) refused = true;
    }
    return refused ? CameraAuthorizationState::denied : CameraAuthorizationState::authorized;
}

CameraAuthorizationState cameraAuthorizationOfNodes(std::span<const std::string> devnodes) {
    std::vector<int> results;
    for (const std::string& devnode : devnodes) {
        // The effective ids, as an open would use; mode bits and ACLs are both checked.
        results.push_back(::faccessat(AT_FDCWD, devnode.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno);
    }
    return cameraAuthorizationFromAccessResults(results);
}

CameraAuthorizationState LiveCameraAuthorizationProvider::authorizationState() const {
    const double now = hostTimeMilliseconds();
    std::lock_guard lock(mutex_);
    if (!readAtMs_ || now - *readAtMs_ >= kReadingLifetimeMs || now < *readAtMs_) {
        std::vector<std::string> devnodes;
        for (V4L2Node& node : enumerateV4L2Nodes()) devnodes.push_back(std::move(node.devnode));
        state_ = cameraAuthorizationOfNodes(devnodes);
        readAtMs_ = now;
    }
    return state_;
}

void LiveCameraAuthorizationProvider::requestAccess(std::function<void(bool granted)> completion) {
    completion(authorizationState() == CameraAuthorizationState::authorized);
}

}  // namespace veltrin
