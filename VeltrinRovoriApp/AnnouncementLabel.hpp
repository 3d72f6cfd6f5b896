#pragma once

#include <string>
#include <string_view>

class QLabel;
class QWidget;

namespace veltrin {

// The window's status line for announcements: the last text spoken to assistive technology,
// shown in a label whose accessible role is an alert. Each announcement sets its text and
// accessible name and shows the label anew, which the accessibility bridge carries as an alert
// becoming showing, what a screen reader speaks unasked. One per process (the main window's);
// main thread only.
struct AnnouncementLabel {
    static constexpr std::string_view objectName = "veltrin-announcement";

    // Makes the label in `parent` and makes it the current one; it starts with the last text.
    static QLabel* make(QWidget* parent);
    // Shows `text` on the current label; kept for a label made later when there is none.
    static void show(std::string_view text);
    // Empties the line without an alert: what it said no longer holds.
    static void clear();
    // The last text announced in this process.
    static const std::string& lastText();
};

}  // namespace veltrin
