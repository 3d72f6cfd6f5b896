#pragma once

#include <string_view>

class QPushButton;
class QWidget;

namespace veltrin {

enum class StepButtonStyle { plain, bordered, borderedProminent };

// A push button with a literal title, the symbol's themed icon, the style (read back from the
// "buttonStyle" property) and the accessibility hint as its description. With `defaultAction`
// it is marked as the screen's default action: the screen's `KeyboardActionRoute` presses it
// with Return while it is shown and enabled.
QPushButton* makeStepButton(QWidget* parent, std::string_view title, std::string_view systemImage,
                            StepButtonStyle style, bool defaultAction = false, std::string_view hint = {});
// Retitles the button and swaps its symbol.
void setStepButtonContent(QPushButton* button, std::string_view title, std::string_view systemImage);

}  // namespace veltrin
