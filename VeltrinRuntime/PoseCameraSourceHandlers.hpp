#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "VeltrinRuntime/PoseCameraSource.hpp"

namespace veltrin {

// The handler half of a pose camera source: the three handlers and the sample
// observers, kept under a lock of their own, so that every source registers and
// delivers in the same way. Sources derive from it and add the capture half.
class PoseCameraSourceHandlers : public PoseCameraSource {
public:
    PoseSampleHandler onSample() const override;
    void setOnSample(PoseSampleHandler handler) override;
    CameraDeviceLostHandler onDeviceLost() const override;
    void setOnDeviceLost(CameraDeviceLostHandler handler) override;
    CameraPreviewUpdateHandler onPreviewUpdate() const override;
    void setOnPreviewUpdate(CameraPreviewUpdateHandler handler) override;

    UuidBytes addSampleObserver(PoseSampleHandler handler) override;
    void removeSampleObserver(const UuidBytes& id) override;

protected:
    // Calls the primary handler, then every observer, outside the lock.
    void deliverSample(std::optional<PoseSample> pose, double confidence, double capturedAtMs) const;
    std::size_t sampleObserverCount() const;

private:
    mutable std::mutex handlerLock_;
    PoseSampleHandler primarySampleHandler_;
    std::map<UuidBytes, PoseSampleHandler> sampleObservers_;
    CameraDeviceLostHandler deviceLostHandler_;
    CameraPreviewUpdateHandler previewUpdateHandler_;
};

}  // namespace veltrin
