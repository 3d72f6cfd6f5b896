#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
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

QAccessibleInterface* viewAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (widget->property("accessibilityHeading").toBool()) return new ViewAccessible(widget, QAccessible::Heading, false);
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

}  // namespace veltrin
