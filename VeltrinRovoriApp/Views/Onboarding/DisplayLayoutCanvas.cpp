#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutCanvas.hpp"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

QRectF toQRect(const CalibrationRect& r) { return QRectF(r.x, r.y, r.width, r.height); }

QWidget* canvasElement(QWidget* parent) {
    auto* element = new QWidget(parent);
    element->setAttribute(Qt::WA_TransparentForMouseEvents);
    element->setFocusPolicy(Qt::NoFocus);
    return element;
}

}  // namespace

DisplayLayoutCanvas::DisplayLayoutCanvas(CalibrationLayout layout, CameraMoved onCameraMoved, QWidget* parent)
    : QWidget(parent), layout_(std::move(layout)), onCameraMoved_(std::move(onCameraMoved)) {
    setObjectName("DisplayLayoutCanvas");
    setMouseTracking(false);
    markerElement_ = canvasElement(this);
    markerElement_->setObjectName("CameraMarker");
    markerElement_->setAccessibleName(QString::fromUtf8("Cámara"));
    markerElement_->setAccessibleDescription(QString::fromUtf8(
        "Arrastra la cámara hasta el borde de la pantalla donde está colocada; también puedes usar los controles "
        "inferiores."));
    placeAccessibleElements();
}

void DisplayLayoutCanvas::setCalibrationLayout(const CalibrationLayout& layout) {
    if (layout == layout_) return;
    layout_ = layout;
    placeAccessibleElements();
    update();
}

CalibrationCanvasProjection DisplayLayoutCanvas::projection() const {
    return CalibrationCanvasProjection(layout_, width(), height());
}

CalibrationPoint DisplayLayoutCanvas::markerCentre() const { return projection().canvasPoint(layout_.camera); }

void DisplayLayoutCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAccessibleElements();
}

void DisplayLayoutCanvas::placeAccessibleElements() {
    while (tileElements_.size() > layout_.displays.size()) {
        delete tileElements_.back();
        tileElements_.pop_back();
    }
    while (tileElements_.size() < layout_.displays.size()) {
        QWidget* element = canvasElement(this);
        element->setObjectName("DisplayTile");
        element->stackUnder(markerElement_);
        tileElements_.push_back(element);
    }
    const CalibrationCanvasProjection p = projection();
    for (std::size_t i = 0; i < layout_.displays.size(); ++i) {
        const CalibrationDisplay& display = layout_.displays[i];
        tileElements_[i]->setGeometry(toQRect(p.canvasRect(display.frame)).toAlignedRect());
        setAccessibleNameIfChanged(tileElements_[i],
                                   CalibrationDisplayPresentation::pickerLabel(display, layout_.displays));
    }
    const CalibrationPoint centre = p.canvasPoint(layout_.camera);
    markerElement_->setGeometry(QRectF(centre.x - markerDiameter / 2, centre.y - markerDiameter / 2, markerDiameter,
                                       markerDiameter)
                                    .toAlignedRect());
}

void DisplayLayoutCanvas::report(const QPointF& position) {
    const auto moved = projection().cameraAt(layout_, CalibrationPoint{position.x(), position.y()});
    if (moved && onCameraMoved_) onCameraMoved_(moved->first, moved->second);
}

void DisplayLayoutCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const CalibrationPoint centre = markerCentre();
    const QPointF at = event->position();
    if (std::hypot(at.x() - centre.x, at.y() - centre.y) <= markerDiameter / 2) {
        dragging_ = true;
        report(at);  // the drag starts on the press
    } else {
        tapping_ = true;
    }
    event->accept();
}

void DisplayLayoutCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) report(event->position());
    event->accept();
}

void DisplayLayoutCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if (dragging_ || tapping_) report(event->position());
    dragging_ = false;
    tapping_ = false;
    event->accept();
}

void DisplayLayoutCanvas::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const CalibrationCanvasProjection p = projection();
    const QColor accent = palette().color(QPalette::Highlight);
    QColor secondary = palette().color(QPalette::PlaceholderText);

    QFont nameFont = font();
    nameFont.setPointSizeF(std::max(1.0, nameFont.pointSizeF() * 0.85));
    nameFont.setWeight(QFont::Medium);
    QFont detailFont = font();
    detailFont.setPointSizeF(std::max(1.0, detailFont.pointSizeF() * 0.78));

    for (const CalibrationDisplay& display : layout_.displays) {
        const QRectF tile = toQRect(p.canvasRect(display.frame));
        QPainterPath shape;
        shape.addRoundedRect(tile, 7, 7);
        QColor fill = display.isMain ? accent : secondary;
        fill.setAlphaF(display.isMain ? 0.16F : 0.1F);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(display.isMain ? accent : secondary, display.isMain ? 2.0 : 1.0));
        painter.drawPath(shape);

        const QRectF text = tile.adjusted(7, 7, -7, -7);
        if (text.width() <= 0 || text.height() <= 0) continue;
        painter.save();
        painter.setClipRect(tile);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(nameFont);
        const QString name = QString::fromStdString(display.disambiguatedName(layout_.displays));
        const QFontMetricsF nameMetrics(nameFont);
        const QFontMetricsF detailMetrics(detailFont);
        const double lineCount = display.isMain ? 3 : 2;
        double y = text.center().y() - (nameMetrics.height() + detailMetrics.height() * (lineCount - 1) + 3) / 2;
        painter.drawText(QRectF(text.left(), y, text.width(), nameMetrics.height()), Qt::AlignCenter,
                         nameMetrics.elidedText(name, Qt::ElideRight, text.width()));
        y += nameMetrics.height() + 3;
        painter.setFont(detailFont);
        painter.setPen(secondary);
        painter.drawText(QRectF(text.left(), y, text.width(), detailMetrics.height()), Qt::AlignCenter,
                         QString::fromStdString(CalibrationDisplayPresentation::frameSize(display)));
        if (display.isMain) {
            y += detailMetrics.height() + 3;
            painter.drawText(QRectF(text.left(), y, text.width(), detailMetrics.height()), Qt::AlignCenter,
                             QStringLiteral("Principal"));
        }
        painter.restore();
    }

    const CalibrationPoint centre = p.canvasPoint(layout_.camera);
    const QRectF disc(centre.x - markerDiameter / 2, centre.y - markerDiameter / 2, markerDiameter, markerDiameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(disc);
    QColor ring(Qt::white);
    ring.setAlphaF(0.9F);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
    // The camera symbol: a small body and lens in white.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(centre.x - 9, centre.y - 5, 12, 10), 2, 2);
    QPolygonF lens;
    lens << QPointF(centre.x + 4, centre.y) << QPointF(centre.x + 10, centre.y - 5)
         << QPointF(centre.x + 10, centre.y + 5);
    painter.drawPolygon(lens);
}

}  // namespace veltrin
