#pragma once

class QAbstractButton;
class QShortcut;
class QWidget;

namespace veltrin {

// Marks the button that Return presses while it is shown (a screen's primary button).
void markDefaultAction(QAbstractButton* button);
// Marks the button that Escape presses while it is shown (a cancel button).
void markCancelAction(QAbstractButton* button);

// The one Return route and the one Escape route of a window's content: each reaches the
// first shown button under `root` marked for it, only through `click()`, which does nothing
// on a disabled button. No key is ever bound straight to an intent.
class KeyboardActionRoute {
public:
    explicit KeyboardActionRoute(QWidget* root);

    // The button each key reaches now, if any.
    QAbstractButton* defaultAction() const;
    QAbstractButton* cancelAction() const;

private:
    QWidget* root_;
};

}  // namespace veltrin
