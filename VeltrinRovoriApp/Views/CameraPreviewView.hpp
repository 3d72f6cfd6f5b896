#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QWidget>

#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"

class QLabel;

namespace veltrin {

// The sentence every screen showing the local camera puts beside it.
inline constexpr const char* cameraPrivacyNote =
    "El vídeo se procesa en este equipo y no se guarda. Solo se envían puntuaciones cifradas al equipo emparejado.";
// The privacy note as a wrapping callout label in the secondary style.
QLabel* makeCameraPrivacyNote(QWidget* parent);

// Shows the preview layer the bridge makes for the installed handle, or black. Paints the
// layer's current frame (aspect fill, centred crop) straight from the frame's pixels, holding
// the frame only while it paints. While it holds a layer it listens to the layer's session and
// turns each published frame into at most one queued repaint. Main thread only.
class CameraPreviewContainerView : public QWidget {
public:
    static constexpr const char* accessibilityLabel = "Previsualización local de la cámara";
    static constexpr const char* accessibilityHelp =
        "El vídeo se procesa en este equipo, no se guarda y no sale de Veltrin.";

    explicit CameraPreviewContainerView(QWidget* parent = nullptr);
    ~CameraPreviewContainerView() override;

    // Same handle: layout only. Another or a first handle: attach. None after one: detach.
    // A handle the bridge refuses stays installed (black) and is not offered again.
    void install(const std::shared_ptr<CameraPreviewHandle>& handle);

    std::shared_ptr<CameraPreviewHandle> installedHandle() const { return installedHandle_.lock(); }
    const CameraPreviewLayerBridge& bridge() const { return bridge_; }
    // The layer on screen: the bridge's, until its handle or the bridge takes it off.
    const std::shared_ptr<CameraPreviewLayer>& shownLayer() const { return shownLayer_; }
    std::size_t paintedFrames() const { return paintedFrames_; }
    // Rounds the painted corners (0: square).
    void setCornerRadius(double radius);
    std::size_t scheduledRepaints() const { return scheduledRepaints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct RepaintRelay;

    void attach(const std::shared_ptr<CameraPreviewHandle>& handle);
    void detach();
    void show(const std::shared_ptr<CameraPreviewLayer>& layer);
    void forgetShownLayer();
    void frameArrived();

    CameraPreviewLayerBridge bridge_;
    std::weak_ptr<CameraPreviewHandle> installedHandle_;
    std::shared_ptr<CameraPreviewLayer> shownLayer_;
    std::shared_ptr<CameraPreviewSource> observedSession_;
    std::uint64_t frameObserverID_ = 0;
    std::shared_ptr<RepaintRelay> relay_;
    double cornerRadius_ = 0;
    std::size_t paintedFrames_ = 0;
    std::size_t scheduledRepaints_ = 0;
};

// The preview as its parents place it: makes its container and installs the handle; each
// update installs again; destroying it installs none, so its layer leaves the screen with it.
class CameraPreviewView : public QWidget {
public:
    explicit CameraPreviewView(std::shared_ptr<CameraPreviewHandle> handle, QWidget* parent = nullptr);
    ~CameraPreviewView() override;

    void setHandle(const std::shared_ptr<CameraPreviewHandle>& handle);
    CameraPreviewContainerView* container() const { return container_; }

private:
    CameraPreviewContainerView* container_;
};

}  // namespace veltrin
