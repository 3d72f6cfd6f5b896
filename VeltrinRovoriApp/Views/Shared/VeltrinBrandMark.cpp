#include "VeltrinRovoriApp/Views/Shared/VeltrinBrandMark.hpp"

#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

#include <cmath>

#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

std::optional<QImage> VeltrinBrandMark::shownImage() const {
    if (image && !image->isNull()) return image;
    QImage packaged(QStringLiteral(":/Veltrin.png"));
    if (packaged.isNull()) return std::nullopt;
    return packaged;
}

QImage VeltrinBrandMark::render(const QWidget& style) const {
    const int side = std::max(1, static_cast<int>(std::lround(size)));
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (const auto picture = shownImage()) {
        const QImage fitted = picture->scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((side - fitted.width()) / 2, (side - fitted.height()) / 2, fitted);
        return out;
    }
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size, size), fallbackCornerRadius(), fallbackCornerRadius());
    QColor quaternary = style.palette().color(QPalette::WindowText);
    quaternary.setAlphaF(0.1F);
    painter.fillPath(tile, quaternary);
    const double inset = fallbackInset();
    const QRectF symbolRect(inset, inset, size - 2 * inset, size - 2 * inset);
    const QIcon symbol = symbolIcon(fallbackSymbol);
    symbol.paint(&painter, symbolRect.toRect());
    return out;
}

VeltrinBrandMarkWidget::VeltrinBrandMarkWidget(QWidget* parent) : label_(new QLabel(parent)) {
    label_->setObjectName("VeltrinBrandMark");
    label_->setAlignment(Qt::AlignCenter);
    markHidden(label_);
    auto* glow = new QGraphicsDropShadowEffect(label_);
    glow->setColor(QColor(0, 0, 0, static_cast<int>(std::lround(255 * VeltrinBrandMark::glowOpacity))));
    glow->setBlurRadius(VeltrinBrandMark::glowBlurRadius);
    glow->setOffset(0, VeltrinBrandMark::glowOffsetY);
    label_->setGraphicsEffect(glow);
}

void VeltrinBrandMarkWidget::update(const VeltrinBrandMark& mark) {
    const Drawn next{std::lround(mark.size), mark.image ? std::optional(mark.image->cacheKey()) : std::nullopt,
                     label_->palette().cacheKey()};
    if (drawn_ == next) return;
    drawn_ = next;
    const int side = static_cast<int>(next.size);
    label_->setFixedSize(side, side);
    label_->setPixmap(QPixmap::fromImage(mark.render(*label_)));
}

}  // namespace veltrin
