// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<CameraAuthorizationDecision> RovoriRuntime::requestCameraAccessAndStart() {
    co_return CameraAuthorizationDecision{cameraAuthorizationState, false};
}

asio::awaitable<void> RovoriRuntime::startCamera(std::optional<std::uint64_t>) { co_return; }

asio::awaitable<void> RovoriRuntime::stopCamera() { co_return; }

void RovoriRuntime::handleCameraLost(double) {}

void RovoriRuntime::applyCameraPreview(const CameraPreviewUpdate&) {}

}  // namespace veltrin
