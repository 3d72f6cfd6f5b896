#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <array>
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
    };
    for (const auto& [symbol, icon] : names) {
        if (symbol == systemImage) return icon;
    }
    return "image-missing";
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

void setSymbol(QLabel* label, std::string_view systemImage, int size) {
    const QIcon icon = QIcon::fromTheme(QString::fromUtf8(symbolIconName(systemImage).data(),
                                                          static_cast<qsizetype>(symbolIconName(systemImage).size())),
                                        QIcon::fromTheme("image-missing"));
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
    const std::string_view name = symbolIconName(systemImage);
    button->setIcon(QIcon::fromTheme(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                                     QIcon::fromTheme("image-missing")));
}

void combineChildren(QWidget* unit, std::initializer_list<QWidget*> children) {
    installViewAccessibility();
    unit->setProperty("accessibilityCombined", true);
    for (QWidget* child : children) {
        child->setAccessibleName(QString());
        child->setProperty("accessibilityHidden", true);
    }
}

}  // namespace veltrin
