#include "VeltrinRovoriApp/AnnouncementLabel.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>

namespace veltrin {

namespace {

struct AnnouncementState {
    QPointer<QLabel> label;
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

// The label reads as an alert: screen readers speak an alert as it becomes showing.
QAccessibleInterface* announcementAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String("QLabel") || !object || object->objectName() != announcementObjectName()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
}

void present(QLabel* label, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    label->setText(shown);
    label->setAccessibleName(shown);
    // Hidden and shown again within one turn of the event loop: nothing is painted between,
    // and the bridge hears the alert appear once.
    if (label->isVisible()) label->hide();
    label->show();
}

}  // namespace

QLabel* AnnouncementLabel::make(QWidget* parent) {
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
    // An empty line is no alert: it shows with the first text, its place kept meanwhile.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setVisible(!label->text().isEmpty());
    state().label = label;
    return label;
}

void AnnouncementLabel::show(std::string_view text) {
    state().lastText = std::string(text);
    if (QLabel* label = state().label) present(label, state().lastText);
}

void AnnouncementLabel::clear() {
    state().lastText.clear();
    QLabel* label = state().label;
    if (!label || label->text().isEmpty()) return;
    label->clear();
    label->setAccessibleName(QString());
    label->hide();
}

const std::string& AnnouncementLabel::lastText() { return state().lastText; }

}  // namespace veltrin
