#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// A symbol's themed icon (`symbolIcon`) that asks the icon theme only when it is first drawn,
// measured or named. The theme's index is read on the first such question, so rows of a menu
// nobody has opened cost no theme lookup before the window appears.
class DeferredSymbolIconEngine final : public QIconEngine {
public:
    explicit DeferredSymbolIconEngine(std::string_view systemImage);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString iconName() override;
    // Never null: the theme's "image-missing" stands in for a symbol it lacks.
    bool isNull() override { return false; }
    QString key() const override;
    QIconEngine* clone() const override;

    // The icon as a QIcon.
    static QIcon icon(std::string_view systemImage);

private:
    const QIcon& resolved();

    std::string systemImage_;
    std::optional<QIcon> icon_;
};

}  // namespace veltrin
