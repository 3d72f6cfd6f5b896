#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "VeltrinRuntime/Camera/CameraPreviewLayer.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewSource.hpp"
#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"

namespace veltrin {

// One preview source for one capture configuration: makes preview layers on its session
// until it is invalidated, which takes every layer it made off the screen for good.
// Identity matters: two handles are equal only when they are the same object.
// Usable from any thread.
class CameraPreviewHandle {
public:
    CameraPreviewHandle(std::uint64_t generation, std::shared_ptr<CameraPreviewSource> session,
                        std::shared_ptr<MainThreadExecutor> mainThread);
    CameraPreviewHandle(const CameraPreviewHandle&) = delete;
    CameraPreviewHandle& operator=(const CameraPreviewHandle&) = delete;

    std::uint64_t generation() const { return generation_; }
    // The identity of the session the layers show.
    const void* sessionIdentifier() const { return session_.get(); }
    bool isValid() const;

    // A new layer on the session with that gravity; null once the handle is invalid.
    std::shared_ptr<CameraPreviewLayer> makePreviewLayer(CameraVideoGravity gravity);
    // Forgets the layer and takes it off screen. Main thread.
    void detach(const std::shared_ptr<CameraPreviewLayer>& layer);
    // Makes the handle invalid for good and, on the main thread, detaches every layer it
    // made that is still alive; returns once that is done. Called off the main thread it
    // waits for the main thread.
    void invalidateAndDetachSynchronously();

private:
    void detachAll();

    const std::uint64_t generation_;
    const std::shared_ptr<CameraPreviewSource> session_;
    const std::shared_ptr<MainThreadExecutor> mainThread_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    std::map<const CameraPreviewLayer*, std::weak_ptr<CameraPreviewLayer>> layers_;
};

// What the camera publishes about its preview.
struct CameraPreviewUpdate {
    struct Available {
        std::shared_ptr<CameraPreviewHandle> handle;
        friend bool operator==(const Available&, const Available&) = default;  // by identity
    };
    struct Unavailable {
        std::uint64_t generation = 0;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };

    std::variant<Available, Unavailable> value;

    static CameraPreviewUpdate available(std::shared_ptr<CameraPreviewHandle> handle) {
        return CameraPreviewUpdate{Available{std::move(handle)}};
    }
    static CameraPreviewUpdate unavailable(std::uint64_t generation) {
        return CameraPreviewUpdate{Unavailable{generation}};
    }

    // The handle's generation, or the one carried by unavailable.
    std::uint64_t generation() const;
    // The handle of available; null for unavailable.
    std::shared_ptr<CameraPreviewHandle> handle() const;

    friend bool operator==(const CameraPreviewUpdate&, const CameraPreviewUpdate&) = default;
};

// Keeps at most one preview layer for a camera view, from the newest still-valid handle,
// so a late update for an older configuration never replaces a newer preview.
// Main thread only; no lock.
class CameraPreviewLayerBridge {
public:
    std::shared_ptr<CameraPreviewLayer> layer() const { return layer_; }
    std::optional<std::uint64_t> generation() const { return generation_; }

    // The layer to show for that handle, or null (keeping what the bridge had).
    std::shared_ptr<CameraPreviewLayer> attach(const std::shared_ptr<CameraPreviewHandle>& handle,
                                               CameraVideoGravity gravity);
    // Takes the current layer off screen and forgets layer, generation and handle.
    void detach();

private:
    std::shared_ptr<CameraPreviewLayer> layer_;
    std::optional<std::uint64_t> generation_;
    std::shared_ptr<CameraPreviewHandle> handle_;
};

}  // namespace veltrin
