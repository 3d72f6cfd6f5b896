#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>

namespace veltrin::test_support {

// Toggles a checkable button as a screen reader does: through its accessible toggle action,
// which changes the button without clicking it. False if the button offers no such action.
inline bool toggleAsAssistiveTechnology(QAbstractButton* button) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) return false;
    actions->doAction(QAccessibleActionInterface::toggleAction());
    return true;
}

}  // namespace veltrin::test_support
