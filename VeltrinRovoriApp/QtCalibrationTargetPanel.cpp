#include "VeltrinRovoriApp/QtCalibrationTargetPanel.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace veltrin {

namespace {

// The marker, centred and inset 7 points from each side: a disc in the window colour with
// a black ring under an accent ring, an accent dot, a cross, and "index/count" under the dot.
class CalibrationTargetMarkerWidget final : public QWidget {
public:
    explicit CalibrationTargetMarkerWidget(const CalibrationTargetMarker& marker)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                               Qt::NoDropShadowWindowHint),
          marker_(marker) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colours = palette();
        const QColor accent = colours.color(QPalette::Highlight);
        QColor background = colours.color(QPalette::Window);
        background.setAlphaF(0.94f);
        QColor primary = colours.color(QPalette::WindowText);

        const QRectF disc = QRectF(rect()).adjusted(7, 7, -7, -7);
        const QPointF centre = disc.center();
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawEllipse(disc);
        QColor ring(Qt::black);
        ring.setAlphaF(0.82f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 6));
        painter.drawEllipse(disc);
        painter.setPen(QPen(accent, 3));
        painter.drawEllipse(disc);

        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(centre, 6.5, 6.5);
        QColor cross = primary;
        cross.setAlphaF(0.82f);
        painter.setBrush(cross);
        // The lower arm stops short: the count sits below it and never covers the cross.
        painter.drawRect(QRectF(centre.x() - 1, centre.y() - 27, 2, 39));
        painter.drawRect(QRectF(centre.x() - 27, centre.y() - 1, 54, 2));

        QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
        font.setBold(true);
        font.setStyleHint(QFont::Monospace);
        painter.setFont(font);
        painter.setPen(primary);
        const QString label = QString::number(marker_.targetIndex) + "/" + QString::number(marker_.targetCount);
        const QRectF labelBox(centre.x() - 20, centre.y() + 13, 40, 14);
        painter.drawText(labelBox, Qt::AlignCenter, label);
    }

private:
    CalibrationTargetMarker marker_;
};

}  // namespace

QtCalibrationTargetPanel::QtCalibrationTargetPanel(const CalibrationTargetMarker& marker, double size,
                                                   RootHeight rootHeight, OnAllDesktops onAllDesktops)
    : window_(std::make_unique<CalibrationTargetMarkerWidget>(marker)),
      size_(size),
      rootHeight_(std::move(rootHeight)),
      onAllDesktops_(std::move(onAllDesktops)) {
    const int side = static_cast<int>(std::lround(size));
    window_->resize(side, side);
    // Without a compositor the translucent corners show black: only the disc and its rings
    // remain.
    window_->setMask(QRegion(3, 3, side - 6, side - 6, QRegion::Ellipse));
}

QtCalibrationTargetPanel::~QtCalibrationTargetPanel() { close(); }

void QtCalibrationTargetPanel::setFrameOrigin(const CalibrationPoint& origin) {
    if (!window_) return;
    std::optional<double> rootHeight = rootHeight_ ? rootHeight_() : std::nullopt;
    if (!rootHeight) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect desktop = screen->virtualGeometry();
        rootHeight = desktop.y() + desktop.height();
    }
    // y_down of the top edge = rootHeight − (y_up of the bottom edge + height).
    const double top = *rootHeight - (origin.y + size_);
    window_->move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(top)));
}

void QtCalibrationTargetPanel::orderFrontRegardless() {
    if (!window_) return;
    if (!window_->isVisible()) {
        window_->show();
        if (onAllDesktops_) onAllDesktops_(static_cast<unsigned long>(window_->winId()));
    }
    window_->raise();
}

void QtCalibrationTargetPanel::close() {
    if (!window_) return;
    window_->hide();
    window_.reset();
}

}  // namespace veltrin
