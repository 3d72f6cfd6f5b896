#include "VeltrinRovoriApp/Views/Shared/ClockSymbolIconEngine.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace veltrin {

void ClockSymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) {
    const double side = std::min(rect.width(), rect.height());
    const QPointF center = QRectF(rect).center();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(ink(mode), std::max(1.0, side / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const double radius = side * 0.42;
    painter->drawEllipse(center, radius, radius);
    // The hands at three o'clock.
    painter->drawLine(center, QPointF(center.x(), center.y() - radius * 0.62));
    painter->drawLine(center, QPointF(center.x() + radius * 0.5, center.y()));
    painter->restore();
}

QIconEngine* ClockSymbolIconEngine::clone() const { return new ClockSymbolIconEngine; }

QList<QSize> ClockSymbolIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
}

QIcon ClockSymbolIconEngine::icon() { return QIcon(new ClockSymbolIconEngine); }

}  // namespace veltrin
