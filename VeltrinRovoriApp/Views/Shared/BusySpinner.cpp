#include "VeltrinRovoriApp/Views/Shared/BusySpinner.hpp"

#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QTimer>

#include <algorithm>

#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

namespace veltrin {

namespace {

constexpr int tickMilliseconds = 80;
constexpr int stepDegrees = 30;
constexpr int arcDegrees = 100;

}  // namespace

BusySpinner::BusySpinner(QWidget* parent, int size) : QWidget(parent), timer_(new QTimer(this)) {
    installViewAccessibility();
    setProperty("accessibilityBusy", true);
    setFixedSize(size, size);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    timer_->setInterval(tickMilliseconds);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 360 - stepDegrees) % 360;
        update();
    });
}

bool BusySpinner::isTurning() const { return timer_->isActive(); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const qreal penWidth = std::max<qreal>(2.0, side / 8.0);
    const QRectF ring(penWidth / 2, penWidth / 2, side - penWidth, side - penWidth);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.15F);
    painter.setPen(QPen(track, penWidth));
    painter.drawEllipse(ring);
    QPen arc(palette().color(QPalette::Highlight), penWidth);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    painter.drawArc(ring, angle_ * 16, arcDegrees * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

}  // namespace veltrin
