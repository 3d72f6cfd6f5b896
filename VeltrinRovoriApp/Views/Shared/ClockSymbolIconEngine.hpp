#pragma once

#include <QIcon>

#include "VeltrinRovoriApp/Views/Shared/PaintedIconEngine.hpp"

namespace veltrin {

// The "clock" symbol drawn by the program: a ring and two hands in the palette's text colour,
// at any size. The strip across the first window shows it while input control starts, so the
// first window asks the icon theme for nothing.
class ClockSymbolIconEngine final : public PaintedIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;

    static QIcon icon();
};

}  // namespace veltrin
