#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QProgressBar>
#include <QWidget>

namespace veltrin {

namespace {

class ViewAccessible final : public QAccessibleWidget {
public:
    ViewAccessible(QWidget* widget, QAccessible::Role role, bool combined)
        : QAccessibleWidget(widget, role), combined_(combined) {}

    int childCount() const override { return combined_ ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        return combined_ ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return combined_ ? -1 : QAccessibleWidget::indexOfChild(child);
    }

private:
    bool combined_;
};

// A widget whose value is a text of ours.
class ValuedAccessible final : public QAccessibleWidget {
public:
    ValuedAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property("accessibilityValue").toString();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* viewAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (widget->property("accessibilityHeading").toBool()) return new ViewAccessible(widget, QAccessible::Heading, false);
    if (widget->property("accessibilityValue").isValid()) {
        return new ValuedAccessible(widget, qobject_cast<QProgressBar*>(widget) ? QAccessible::ProgressBar
                                                                                : QAccessible::Client);
    }
    if (widget->property("accessibilityCombined").toBool()) {
        return new ViewAccessible(widget, QAccessible::Grouping, true);
    }
    return nullptr;
}

}  // namespace

void installViewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(viewAccessibleFactory);
        return true;
    }();
    (void)installed;
}

void setAccessibleValue(QWidget* widget, const std::string& value) {
    installViewAccessibility();
    const QString text = QString::fromStdString(value);
    if (widget->property("accessibilityValue").toString() == text && widget->property("accessibilityValue").isValid()) {
        return;
    }
    widget->setProperty("accessibilityValue", text);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, text);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace veltrin
