#pragma once

#include <QColor>
#include <QIcon>
#include <QIconEngine>

namespace veltrin {

// A symbol the program draws itself, at any size: subclasses paint, and the pixmap at a size is
// that painting on a transparent image.
class PaintedIconEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;

protected:
    // The palette's text colour for the icon's mode.
    static QColor ink(QIcon::Mode mode);
};

}  // namespace veltrin
