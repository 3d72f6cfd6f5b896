#include "VeltrinRovoriApp/Views/Shared/DeferredSymbolIconEngine.hpp"

#include <QPixmap>

#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

DeferredSymbolIconEngine::DeferredSymbolIconEngine(std::string_view systemImage) : systemImage_(systemImage) {}

const QIcon& DeferredSymbolIconEngine::resolved() {
    if (!icon_) icon_ = symbolIcon(systemImage_);
    return *icon_;
}

void DeferredSymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    resolved().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize DeferredSymbolIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return resolved().actualSize(size, mode, state);
}

QPixmap DeferredSymbolIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return resolved().pixmap(size, mode, state);
}

QPixmap DeferredSymbolIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) {
    return resolved().pixmap(size, scale, mode, state);
}

QList<QSize> DeferredSymbolIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    return resolved().availableSizes(mode, state);
}

QString DeferredSymbolIconEngine::iconName() { return resolved().name(); }

QString DeferredSymbolIconEngine::key() const { return QStringLiteral("veltrin-deferred-symbol"); }

QIconEngine* DeferredSymbolIconEngine::clone() const {
    auto* copy = new DeferredSymbolIconEngine(systemImage_);
    copy->icon_ = icon_;
    return copy;
}

QIcon DeferredSymbolIconEngine::icon(std::string_view systemImage) {
    return QIcon(new DeferredSymbolIconEngine(systemImage));
}

}  // namespace veltrin
