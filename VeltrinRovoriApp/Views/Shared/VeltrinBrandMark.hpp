#pragma once

#include <optional>

#include <QImage>

class QLabel;
class QWidget;

namespace veltrin {

// The application's mark, framed square; without the packaged image, the "scope" symbol on a
// rounded tile. Hidden from accessibility.
struct VeltrinBrandMark {
    double size = 0;
    std::optional<QImage> image;

    static constexpr const char* fallbackSymbol = "scope";
    static constexpr double glowOpacity = 0.12;
    static constexpr double glowBlurRadius = 10;
    static constexpr double glowOffsetY = 5;

    double fallbackInset() const { return 0.23 * size; }
    double fallbackCornerRadius() const { return 0.22 * size; }
    // The stored image, else the packaged one looked up afresh each time; none when missing.
    std::optional<QImage> shownImage() const;
    // The mark as drawn, `size` × `size`, glow excluded.
    QImage render(const QWidget& style) const;
};

class VeltrinBrandMarkWidget {
public:
    explicit VeltrinBrandMarkWidget(QWidget* parent);
    QLabel* widget() const { return label_; }
    // Draws the mark again only when its size, its image or the label's palette changed: a
    // view refreshed for every snapshot must not repaint an image each time.
    void update(const VeltrinBrandMark& mark);

private:
    // What the shown pixmap was drawn from: the size, the image's and the palette's keys.
    struct Drawn {
        long size = 0;
        std::optional<qint64> image;
        qint64 palette = 0;
        bool operator==(const Drawn&) const = default;
    };

    QLabel* label_;
    std::optional<Drawn> drawn_;
};

}  // namespace veltrin
