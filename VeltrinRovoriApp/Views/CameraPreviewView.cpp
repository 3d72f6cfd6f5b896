#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

constexpr const char* previewImageProperty = "accessibilityImage";

QAccessibleInterface* previewAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->property(previewImageProperty).toBool()) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Graphic);
}

void installPreviewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(previewAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// The frame's pixels as an image, without a copy: valid while the frame lives.
QImage frameImage(const CameraImage& frame) {
    const QImage::Format format = frame.channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_BGR888;
    return QImage(frame.pixels.data(), frame.width, frame.height, frame.width * frame.channels, format);
}

// The part of the frame that fills `target` with its aspect ratio kept: a centred crop.
QRectF aspectFillSource(const CameraImage& frame, const QRectF& target) {
    const double scale = std::max(target.width() / frame.width, target.height() / frame.height);
    const double width = target.width() / scale;
    const double height = target.height() / scale;
    return QRectF((frame.width - width) / 2, (frame.height - height) / 2, width, height);
}

}  // namespace

QLabel* makeCameraPrivacyNote(QWidget* parent) {
    auto* note = plainLabel(parent, TextStyle::calloutSecondary);
    note->setObjectName("CameraPrivacyNote");
    note->setText(QString::fromUtf8(cameraPrivacyNote));
    return note;
}

// Turns frame notifications from the capture side into at most one queued repaint. The
// container clears `target` before it goes, under the same lock the notification takes.
struct CameraPreviewContainerView::RepaintRelay {
    std::mutex mutex;
    CameraPreviewContainerView* target = nullptr;
    bool pending = false;

    void frameArrived(const std::shared_ptr<RepaintRelay>& self) {
        std::lock_guard lock(mutex);
        if (target == nullptr || pending) return;
        pending = true;
        QMetaObject::invokeMethod(
            target,
            [self] {
                CameraPreviewContainerView* container = nullptr;
                {
                    std::lock_guard lock(self->mutex);
                    self->pending = false;
                    container = self->target;
                }
                if (container != nullptr) container->frameArrived();
            },
            Qt::QueuedConnection);
    }
    void stop() {
        std::lock_guard lock(mutex);
        target = nullptr;
    }
};

CameraPreviewContainerView::CameraPreviewContainerView(QWidget* parent) : QWidget(parent) {
    setObjectName("CameraPreviewContainerView");
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumSize(0, 0);
    installPreviewAccessibility();
    setProperty(previewImageProperty, true);
    setAccessibleName(QString::fromUtf8(accessibilityLabel));
    setAccessibleDescription(QString::fromUtf8(accessibilityHelp));
}

CameraPreviewContainerView::~CameraPreviewContainerView() {
    bridge_.detach();
    forgetShownLayer();
}

void CameraPreviewContainerView::setCornerRadius(double radius) {
    cornerRadius_ = std::max(0.0, radius);
    update();
}

void CameraPreviewContainerView::install(const std::shared_ptr<CameraPreviewHandle>& handle) {
    const std::shared_ptr<CameraPreviewHandle> installed = installedHandle_.lock();
    if (installed && !handle) {
        installedHandle_.reset();
        detach();
        return;
    }
    if (installed && installed == handle) return;  // layout only: the paint follows the bounds
    if (handle) {
        attach(handle);
        return;
    }
    // Neither: layout only.
}

void CameraPreviewContainerView::attach(const std::shared_ptr<CameraPreviewHandle>& handle) {
    installedHandle_ = handle;
    std::shared_ptr<CameraPreviewLayer> layer = bridge_.attach(handle, CameraVideoGravity::resizeAspectFill);
    if (!layer) {
        detach();
        return;
    }
    if (layer != shownLayer_) show(layer);
    update();
}

void CameraPreviewContainerView::detach() {
    bridge_.detach();
    forgetShownLayer();
    update();
}

void CameraPreviewContainerView::show(const std::shared_ptr<CameraPreviewLayer>& layer) {
    forgetShownLayer();
    shownLayer_ = layer;
    // Runs inside the bridge's or the handle's detach, on the main thread: it only forgets
    // the layer and asks for a repaint, never calls back into them.
    layer->addToSuperlayer([this, raw = layer.get()] {
        if (shownLayer_.get() != raw) return;
        forgetShownLayer();
        update();
    });
    observedSession_ = layer->session();
    if (observedSession_) {
        relay_ = std::make_shared<RepaintRelay>();
        relay_->target = this;
        frameObserverID_ = observedSession_->addFrameObserver(
            [relay = std::weak_ptr<RepaintRelay>(relay_)] {
                if (auto strong = relay.lock()) strong->frameArrived(strong);
            });
    }
}

void CameraPreviewContainerView::forgetShownLayer() {
    if (relay_) relay_->stop();
    relay_.reset();
    if (observedSession_) observedSession_->removeFrameObserver(frameObserverID_);
    observedSession_.reset();
    frameObserverID_ = 0;
    shownLayer_.reset();
}

void CameraPreviewContainerView::frameArrived() {
    ++scheduledRepaints_;
    update();
}

void CameraPreviewContainerView::paintEvent(QPaintEvent*) {
    const QRectF bounds = rect();
    if (bounds.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, cornerRadius_ > 0);
    if (cornerRadius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
        painter.setClipPath(clip);
    }
    painter.fillRect(bounds, Qt::black);
    if (!shownLayer_) return;
    const std::shared_ptr<const CameraImage> frame = shownLayer_->currentFrame();
    if (!frame || !frame->isWellFormed()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(bounds, frameImage(*frame), aspectFillSource(*frame, bounds));
    ++paintedFrames_;
}

CameraPreviewView::CameraPreviewView(std::shared_ptr<CameraPreviewHandle> handle, QWidget* parent)
    : QWidget(parent), container_(new CameraPreviewContainerView(this)) {
    setObjectName("CameraPreviewView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    container_->install(handle);
}

CameraPreviewView::~CameraPreviewView() { container_->install(nullptr); }

void CameraPreviewView::setHandle(const std::shared_ptr<CameraPreviewHandle>& handle) { container_->install(handle); }

}  // namespace veltrin
