#include "VeltrinRovoriApp/Views/Shared/PaintedIconEngine.hpp"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace veltrin {

QPixmap PaintedIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    QPixmap image(size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return image;
}

QColor PaintedIconEngine::ink(QIcon::Mode mode) {
    return QApplication::palette().color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                         QPalette::WindowText);
}

}  // namespace veltrin
