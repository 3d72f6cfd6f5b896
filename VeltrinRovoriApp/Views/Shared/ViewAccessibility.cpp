#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace veltrin {

namespace {

class ViewAccessible final : public QAccessibleWidget {
public:
    ViewAccessible(QWidget* widget, QAccessible::Role role, bool combined)
        : QAccessibleWidget(widget, role), combined_(combined) {}

    // A label without an accessible name of its own (a heading) is named by its text, as Qt's
    // own label interface does.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
        }
        return QAccessibleWidget::text(t);
    }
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

// A decorative widget: present for Qt, invisible and silent for assistive technology.
class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return QString(); }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// A slider whose value reads as a text of ours while its numeric value stays adjustable.
class ValuedSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ValuedSliderAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property("accessibilityValue").toString();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
};

// A combo box named by its own accessible name, its current choice as its value; pressing it
// opens the choices.
class NamedChoiceAccessible final : public QAccessibleWidget {
public:
    explicit NamedChoiceAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        if (t == QAccessible::Value) return comboBox()->currentText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            comboBox()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }
};

// A checkable button of a group of which exactly one is chosen.
class RadioAccessible final : public QAccessibleWidget {
public:
    explicit RadioAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::RadioButton) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A scroll area read as Qt reads it (its viewport, then each visible scroll bar's container and
// corner widget), but asking for a child past the end answers nothing: a scroll bar can hide
// between an assistive technology's count and its question, and Qt's own interface then reads
// past its list.
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}
    int childCount() const override { return static_cast<int>(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const QWidgetList shown = parts();
        if (index < 0 || index >= shown.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->object() == nullptr) return -1;
        return static_cast<int>(parts().indexOf(qobject_cast<QWidget*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QWidget* part : parts()) {
            if (part->isVisible() && QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(part);
            }
        }
        return nullptr;
    }

private:
    QWidgetList parts() const {
        const auto* area = static_cast<const QScrollArea*>(widget());
        QWidgetList shown;
        if (QWidget* viewport = area->viewport()) shown.append(viewport);
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            if (bar != nullptr && bar->isVisible() && bar->parentWidget() != nullptr) shown.append(bar->parentWidget());
        }
        if (QWidget* corner = area->cornerWidget(); corner != nullptr && corner->isVisible()) shown.append(corner);
        return shown;
    }
};

QAccessible::Role combinedRole(QWidget* widget) {
    return widget->property("accessibilityAlert").toBool() ? QAccessible::AlertMessage : QAccessible::Grouping;
}

QAccessible::Role valuedRole(QWidget* widget) {
    if (qobject_cast<QProgressBar*>(widget)) return QAccessible::ProgressBar;
    if (qobject_cast<QAbstractSlider*>(widget)) return QAccessible::Slider;
    return QAccessible::Client;
}

QAccessibleInterface* viewAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    // Only a plain scroll area: its subclasses (text and item views) keep Qt's richer interfaces.
    if (widget->metaObject() == &QScrollArea::staticMetaObject) {
        return new ScrollAreaAccessible(static_cast<QScrollArea*>(widget));
    }
    if (widget->property("accessibilityHidden").toBool()) return new HiddenAccessible(widget);
    if (widget->property("accessibilityHeading").toBool()) return new ViewAccessible(widget, QAccessible::Heading, false);
    if (widget->property("accessibilityValue").isValid()) {
        if (qobject_cast<QAbstractSlider*>(widget)) return new ValuedSliderAccessible(widget);
        return new ValuedAccessible(widget, valuedRole(widget));
    }
    if (widget->property("accessibilityNamedChoice").toBool() && qobject_cast<QComboBox*>(widget)) {
        return new NamedChoiceAccessible(widget);
    }
    if (widget->property("accessibilityRadio").toBool() && qobject_cast<QAbstractButton*>(widget)) {
        return new RadioAccessible(widget);
    }
    if (widget->property("accessibilityRadioGroup").toBool()) return new ViewAccessible(widget, QAccessible::Grouping, false);
    if (widget->property("accessibilityBusy").toBool()) return new ViewAccessible(widget, QAccessible::ProgressBar, false);
    if (widget->property("accessibilityCombined").toBool()) {
        return new ViewAccessible(widget, combinedRole(widget), true);
    }
    return nullptr;
}

// Drops an interface made before the widget was marked, so the factory makes the marked one.
void replaceCachedInterface(QWidget* widget, QAccessible::Role expected) {
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
    if (existing != nullptr && existing->role() != expected) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

}  // namespace

void installViewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(viewAccessibleFactory);
        return true;
    }();
    (void)installed;
}

void markHeading(QWidget* widget) {
    installViewAccessibility();
    widget->setProperty("accessibilityHeading", true);
    replaceCachedInterface(widget, QAccessible::Heading);
}

void markCombined(QWidget* widget) {
    installViewAccessibility();
    widget->setProperty("accessibilityCombined", true);
    replaceCachedInterface(widget, combinedRole(widget));
}

void markNamedChoice(QWidget* comboBox) {
    installViewAccessibility();
    comboBox->setProperty("accessibilityNamedChoice", true);
    // Qt's own interface of a combo box has the same role: tell them apart by type.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(comboBox);
    if (existing != nullptr && dynamic_cast<NamedChoiceAccessible*>(existing) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

void markRadioGroup(QWidget* group) {
    installViewAccessibility();
    group->setProperty("accessibilityRadioGroup", true);
    replaceCachedInterface(group, QAccessible::Grouping);
}

void markRadioButton(QWidget* button) {
    installViewAccessibility();
    button->setProperty("accessibilityRadio", true);
    replaceCachedInterface(button, QAccessible::RadioButton);
}

void markAlert(QWidget* widget) {
    installViewAccessibility();
    widget->setProperty("accessibilityAlert", true);
    if (widget->property("accessibilityCombined").toBool()) replaceCachedInterface(widget, QAccessible::AlertMessage);
}

void markHidden(QWidget* widget) {
    installViewAccessibility();
    widget->setProperty("accessibilityHidden", true);
    replaceCachedInterface(widget, QAccessible::NoRole);
}

void setAccessibleValue(QWidget* widget, const std::string& value) {
    installViewAccessibility();
    const QString text = QString::fromStdString(value);
    if (widget->property("accessibilityValue").toString() == text && widget->property("accessibilityValue").isValid()) {
        return;
    }
    const bool first = !widget->property("accessibilityValue").isValid();
    widget->setProperty("accessibilityValue", text);
    if (first) {
        // Qt's own interface (a slider's, a progress bar's) has the same role: tell them apart by type.
        QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
        if (existing != nullptr && dynamic_cast<ValuedAccessible*>(existing) == nullptr &&
            dynamic_cast<ValuedSliderAccessible*>(existing) == nullptr) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
        }
    }
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, text);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace veltrin
