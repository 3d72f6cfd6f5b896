#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"

#include <utility>
#include <vector>

namespace veltrin {

namespace {

void takeOffScreen(CameraPreviewLayer& layer) {
    layer.setSession(nullptr);
    layer.removeFromSuperlayer();
}

}  // namespace

CameraPreviewHandle::CameraPreviewHandle(std::uint64_t generation, std::shared_ptr<CameraPreviewSource> session,
                                         std::shared_ptr<MainThreadExecutor> mainThread)
    : generation_(generation), session_(std::move(session)), mainThread_(std::move(mainThread)) {}

bool CameraPreviewHandle::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

std::shared_ptr<CameraPreviewLayer> CameraPreviewHandle::makePreviewLayer(CameraVideoGravity gravity) {
    std::lock_guard lock(mutex_);
    if (!valid_) return nullptr;
    auto layer = std::make_shared<CameraPreviewLayer>(session_, gravity);
    layers_[layer.get()] = layer;
    return layer;
}

void CameraPreviewHandle::detach(const std::shared_ptr<CameraPreviewLayer>& layer) {
    if (!layer) return;
    {
        std::lock_guard lock(mutex_);
        layers_.erase(layer.get());
    }
    takeOffScreen(*layer);
}

void CameraPreviewHandle::invalidateAndDetachSynchronously() {
    {
        std::lock_guard lock(mutex_);
        valid_ = false;
    }
    if (!mainThread_ || mainThread_->isMainThread()) {
        detachAll();
    } else {
        mainThread_->runAndWait([this] { detachAll(); });
    }
}

void CameraPreviewHandle::detachAll() {
    std::vector<std::shared_ptr<CameraPreviewLayer>> alive;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, weak] : layers_) {
            if (auto layer = weak.lock()) alive.push_back(std::move(layer));
        }
        layers_.clear();
    }
    for (auto& layer : alive) takeOffScreen(*layer);
}

std::uint64_t CameraPreviewUpdate::generation() const {
    if (const auto* available = std::get_if<Available>(&value)) {
        return available->handle ? available->handle->generation() : 0;
    }
    return std::get<Unavailable>(value).generation;
}

std::shared_ptr<CameraPreviewHandle> CameraPreviewUpdate::handle() const {
    if (const auto* available = std::get_if<Available>(&value)) return available->handle;
    return nullptr;
}

std::shared_ptr<CameraPreviewLayer> CameraPreviewLayerBridge::attach(const std::shared_ptr<CameraPreviewHandle>& handle,
                                                                     CameraVideoGravity gravity) {
    if (!handle) return nullptr;
    if (handle_ == handle && layer_) return layer_;
    if (generation_ && *generation_ >= handle->generation()) {
        if (!handle_) return nullptr;
        if (handle_->isValid()) return nullptr;
    }
    auto layer = handle->makePreviewLayer(gravity);
    if (!layer) return nullptr;
    auto previousHandle = std::exchange(handle_, handle);
    auto previousLayer = std::exchange(layer_, layer);
    generation_ = handle->generation();
    if (previousHandle && previousLayer) previousHandle->detach(previousLayer);
    return layer;
}

void CameraPreviewLayerBridge::detach() {
    if (handle_ && layer_) {
        handle_->detach(layer_);
    } else if (layer_) {
        takeOffScreen(*layer_);
    }
    handle_.reset();
    layer_.reset();
    generation_.reset();
}

}  // namespace veltrin
