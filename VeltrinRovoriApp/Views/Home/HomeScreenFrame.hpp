#pragma once

#include <QMargins>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace veltrin {

// The column of a home screen or sheet: a vertical scroll area filling `owner`, whose content
// is a leading-aligned column at most `maximumWidth` wide, padded, and centred in the full
// width of the scroll area.
struct HomeScreenFrame {
    QScrollArea* scroll = nullptr;
    // The column's widget (at most `maximumWidth` wide) and its layout.
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;

    static HomeScreenFrame make(QWidget* owner, QMargins padding, int spacing, int maximumWidth);
};

}  // namespace veltrin
