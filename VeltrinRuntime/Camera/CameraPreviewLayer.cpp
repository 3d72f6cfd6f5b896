#include "VeltrinRuntime/Camera/CameraPreviewLayer.hpp"

#include <utility>

namespace veltrin {

CameraPreviewLayer::CameraPreviewLayer(std::shared_ptr<CameraPreviewSource> session, CameraVideoGravity gravity)
    : session_(std::move(session)), gravity_(gravity) {
    if (session_) session_->layerAttached();
}

CameraPreviewLayer::~CameraPreviewLayer() {
    if (session_) session_->layerDetached();
}

std::shared_ptr<CameraPreviewSource> CameraPreviewLayer::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void CameraPreviewLayer::setSession(std::shared_ptr<CameraPreviewSource> session) {
    std::shared_ptr<CameraPreviewSource> previous;
    {
        std::lock_guard lock(mutex_);
        if (session == session_) return;
        previous = std::exchange(session_, std::move(session));
        if (session_) session_->layerAttached();
    }
    if (previous) previous->layerDetached();
}

CameraVideoGravity CameraPreviewLayer::videoGravity() const {
    std::lock_guard lock(mutex_);
    return gravity_;
}

std::shared_ptr<const CameraImage> CameraPreviewLayer::currentFrame() const {
    std::shared_ptr<CameraPreviewSource> session = this->session();
    return session ? session->latestFrame() : nullptr;
}

void CameraPreviewLayer::addToSuperlayer(std::function<void()> remove) {
    std::lock_guard lock(mutex_);
    removeFromScreen_ = std::move(remove);
}

bool CameraPreviewLayer::hasSuperlayer() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(removeFromScreen_);
}

void CameraPreviewLayer::removeFromSuperlayer() {
    std::function<void()> remove;
    {
        std::lock_guard lock(mutex_);
        remove = std::exchange(removeFromScreen_, nullptr);
    }
    if (remove) remove();
}

}  // namespace veltrin
