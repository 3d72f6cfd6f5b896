#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

#include "VeltrinRovoriApp/Views/Shared/ClockSymbolIconEngine.hpp"

#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace veltrin {

namespace {

struct StyleScale {
    double scale;
    QFont::Weight weight;
    bool secondary;
};

StyleScale scaleOf(TextStyle style) {
    switch (style) {
        case TextStyle::body: return {1.0, QFont::Normal, false};
        case TextStyle::bodySecondary: return {1.0, QFont::Normal, true};
        case TextStyle::medium: return {1.0, QFont::Medium, false};
        case TextStyle::calloutSecondary: return {0.92, QFont::Normal, true};
        case TextStyle::callout: return {0.92, QFont::Normal, false};
        case TextStyle::calloutSemibold: return {0.92, QFont::DemiBold, false};
        case TextStyle::captionSecondary: return {0.83, QFont::Normal, true};
        case TextStyle::captionSemiboldSecondary: return {0.83, QFont::DemiBold, true};
        case TextStyle::titleSemibold: return {1.6, QFont::DemiBold, false};
        case TextStyle::title2Semibold: return {1.35, QFont::DemiBold, false};
    }
    return {1.0, QFont::Normal, false};
}

}  // namespace

std::string_view symbolIconName(std::string_view systemImage) {
    static constexpr std::pair<std::string_view, std::string_view> names[]{
        {"clock", "appointment-soon"},
        {"clock.arrow.circlepath", "view-refresh"},
        {"scope", "find-location-symbolic"},
        {"keyboard", "input-keyboard"},
        {"arrow.uturn.backward.circle", "edit-undo"},
        {"pause.circle", "media-playback-pause"},
        {"exclamationmark.shield", "security-low"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"checkmark.seal", "emblem-ok-symbolic"},
        {"checkmark.circle", "emblem-ok-symbolic"},
        {"camera", "camera-web"},
        {"chevron.left", "go-previous"},
        {"chevron.right", "go-next"},
        {"checkmark", "object-select-symbolic"},
        {"exclamationmark", "emblem-important"},
        {"eye", "view-reveal-symbolic"},
        {"gear", "preferences-system"},
        {"keyboard.badge.ellipsis", "input-keyboard"},
        {"laptopcomputer", "computer"},
        {"video", "camera-video"},
        {"waveform.path.ecg", "dialog-information"},
        {"antenna.radiowaves.left.and.right", "network-wireless"},
        {"arrow.clockwise", "view-refresh"},
        {"arrow.down.doc", "document-open"},
        {"arrow.left", "go-previous"},
        {"arrow.right", "go-next"},
        {"arrow.triangle.2.circlepath", "view-refresh"},
        {"chart.xyaxis.line", "document-properties"},
        {"checkmark.shield", "security-high"},
        {"display.2", "video-display"},
        {"doc.on.doc", "edit-copy"},
        {"exclamationmark.arrow.triangle.2.circlepath", "dialog-warning"},
        {"exclamationmark.circle", "dialog-error"},
        {"exclamationmark.octagon", "dialog-error"},
        {"hourglass", "content-loading-symbolic"},
        {"laptopcomputer.slash", "network-offline"},
        {"link", "insert-link"},
        {"link.badge.plus", "insert-link"},
        {"lock.open", "changes-allow"},
        {"lock.slash", "changes-prevent"},
        {"minus.circle", "list-remove"},
        {"network.slash", "network-offline"},
        {"person.2", "system-users"},
        {"questionmark.diamond", "dialog-question"},
        {"record.circle", "media-record"},
        {"rectangle.connected.to.line.below", "network-wired"},
        {"shield.lefthalf.filled", "security-medium"},
        {"square.and.arrow.up", "document-save"},
        {"trash", "user-trash"},
        {"video.slash", "camera-disabled-symbolic"},
        {"xmark.circle", "window-close"},
        {"xmark", "window-close"},
        {"shield", "preferences-system-privacy"},
        {"network", "network-transmit-receive"},
        {"magnifyingglass", "edit-find"},
        {"plus", "list-add"},
        {"doc", "document-open"},
        {"desktopcomputer", "computer"},
        {"lock", "channel-secure-symbolic"},
        {"gearshape", "preferences-system"},
        {"pause", "media-playback-pause"},
        {"play", "media-playback-start"},
    };
    for (const auto& [symbol, icon] : names) {
        if (symbol == systemImage) return icon;
    }
    return "image-missing";
}

namespace {

double relativeLuminance(const QColor& colour) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

}  // namespace

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor legibleTextColour(const QColor& wanted, const QColor& background) {
    constexpr double minimumContrast = 4.5;
    const bool darkBackground = relativeLuminance(background) < 0.18;
    const QColor towards = darkBackground ? QColor(Qt::white) : QColor(Qt::black);
    QColor colour = wanted;
    for (int step = 1; step <= 20 && contrastRatio(colour, background) < minimumContrast; ++step) {
        const double t = step / 20.0;
        colour = QColor::fromRgbF(static_cast<float>(wanted.redF() + (towards.redF() - wanted.redF()) * t),
                                  static_cast<float>(wanted.greenF() + (towards.greenF() - wanted.greenF()) * t),
                                  static_cast<float>(wanted.blueF() + (towards.blueF() - wanted.blueF()) * t));
    }
    return colour;
}

void applyTextStyle(QWidget* widget, TextStyle style) {
    const StyleScale s = scaleOf(style);
    QFont font = widget->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * s.scale);
    font.setWeight(s.weight);
    widget->setFont(font);
    if (s.secondary) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        widget->setPalette(palette);
    }
}

QLabel* plainLabel(QWidget* parent, TextStyle style) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyTextStyle(label, style);
    return label;
}

std::string buttonTitle(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out.push_back(c);
        if (c == '&') out.push_back('&');
    }
    return out;
}

void setTextIfChanged(QLabel* label, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (label->text() != value) label->setText(value);
}

void setAccessibleNameIfChanged(QWidget* widget, const std::string& name) {
    const QString value = QString::fromStdString(name);
    if (widget->accessibleName() != value) widget->setAccessibleName(value);
}

void setAccessibleDescriptionIfChanged(QWidget* widget, const std::string& description) {
    const QString value = QString::fromStdString(description);
    if (widget->accessibleDescription() != value) widget->setAccessibleDescription(value);
}

QIcon symbolIcon(std::string_view systemImage) {
    const std::string_view name = symbolIconName(systemImage);
    return QIcon::fromTheme(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                            QIcon::fromTheme(QStringLiteral("image-missing")));
}

void setSymbol(QLabel* label, std::string_view systemImage, int size) {
    // The clock is the program's own drawing: the strip of the first window shows it while
    // input control starts, and so that window reads no icon theme.
    const QIcon icon = systemImage == "clock" ? ClockSymbolIconEngine::icon() : symbolIcon(systemImage);
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedWidth(size);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setObjectName(QString::fromUtf8(systemImage.data(), static_cast<qsizetype>(systemImage.size())));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void setButtonSymbol(QAbstractButton* button, std::string_view systemImage) {
    button->setIcon(symbolIcon(systemImage));
}

void revealInScrollArea(QWidget* widget) {
    for (QWidget* ancestor = widget->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(ancestor)) {
            scroll->ensureWidgetVisible(widget, 0, 24);
            return;
        }
    }
}

void combineChildren(QWidget* unit, std::initializer_list<QWidget*> children) {
    markCombined(unit);
    for (QWidget* child : children) {
        child->setAccessibleName(QString());
        markHidden(child);
    }
}

}  // namespace veltrin
