#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"

#include <QAbstractButton>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace veltrin {

namespace {

constexpr const char* defaultActionProperty = "keyboardDefaultAction";
constexpr const char* cancelActionProperty = "keyboardCancelAction";

QAbstractButton* shownButton(QWidget* root, const char* property) {
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        if (button->property(property).toBool() && button->isVisibleTo(root)) return button;
    }
    return nullptr;
}

void route(QWidget* root, const char* property, std::initializer_list<Qt::Key> keys) {
    for (const Qt::Key key : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), root);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, root, [root, property] {
            if (!root->isVisible()) return;
            if (auto* button = shownButton(root, property)) button->click();
        });
    }
}

}  // namespace

void markDefaultAction(QAbstractButton* button) { button->setProperty(defaultActionProperty, true); }
void markCancelAction(QAbstractButton* button) { button->setProperty(cancelActionProperty, true); }

KeyboardActionRoute::KeyboardActionRoute(QWidget* root) : root_(root) {
    route(root, defaultActionProperty, {Qt::Key_Return, Qt::Key_Enter});
    route(root, cancelActionProperty, {Qt::Key_Escape});
}

QAbstractButton* KeyboardActionRoute::defaultAction() const { return shownButton(root_, defaultActionProperty); }
QAbstractButton* KeyboardActionRoute::cancelAction() const { return shownButton(root_, cancelActionProperty); }

}  // namespace veltrin
