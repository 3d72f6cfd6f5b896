#include "VeltrinRovoriApp/AnnouncementLabel.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>

namespace veltrin {

namespace {

struct AnnouncementState {
    QPointer<QLabel> label;
    AnnouncementLabel::EventPoster post = nullptr;
    std::string lastText;
};

AnnouncementState& state() {
    static AnnouncementState shared;
    return shared;
}

QString announcementObjectName() {
    return QString::fromUtf8(AnnouncementLabel::objectName.data(),
                             static_cast<qsizetype>(AnnouncementLabel::objectName.size()));
}

// The label reads as a status bar, the role whose changes screen readers present unasked.
QAccessibleInterface* announcementAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String("QLabel") || !object || object->objectName() != announcementObjectName()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
}

void present(QLabel* label, AnnouncementLabel::EventPoster post, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    label->setText(shown);
    label->setAccessibleName(shown);
    QAccessibleEvent nameChanged(label, QAccessible::NameChanged);
    post(&nameChanged);
    QAccessibleEvent alert(label, QAccessible::Alert);
    post(&alert);
}

}  // namespace

AnnouncementLabel::EventPoster AnnouncementLabel::defaultPoster() { return &QAccessible::updateAccessibility; }

QLabel* AnnouncementLabel::make(QWidget* parent, EventPoster post) {
    static const bool installed = [] {
        QAccessible::installFactory(announcementAccessible);
        return true;
    }();
    (void)installed;
    auto* label = new QLabel(parent);
    label->setObjectName(announcementObjectName());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(QString::fromStdString(state().lastText));
    label->setAccessibleName(label->text());
    state().label = label;
    state().post = post;
    return label;
}

void AnnouncementLabel::show(std::string_view text) {
    state().lastText = std::string(text);
    if (QLabel* label = state().label) present(label, state().post, state().lastText);
}

void AnnouncementLabel::clear() {
    state().lastText.clear();
    QLabel* label = state().label;
    if (!label || label->text().isEmpty()) return;
    label->clear();
    label->setAccessibleName(QString());
    QAccessibleEvent nameChanged(label, QAccessible::NameChanged);
    state().post(&nameChanged);
}

const std::string& AnnouncementLabel::lastText() { return state().lastText; }

}  // namespace veltrin
