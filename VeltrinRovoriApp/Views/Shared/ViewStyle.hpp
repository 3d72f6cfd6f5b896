#pragma once

#include <QColor>

#include <initializer_list>
#include <string>
#include <string_view>

class QAbstractButton;
class QFrame;
class QIcon;
class QLabel;
class QWidget;

namespace veltrin {

// The named text styles of the views: a scale of the application font, a weight and, for the
// secondary ones, the palette's placeholder colour.
enum class TextStyle { body, bodySecondary, medium, calloutSecondary, callout, calloutSemibold,
                       captionSecondary, captionSemiboldSecondary, titleSemibold, title2Semibold };

// The freedesktop icon name for a symbol identifier; a generic icon for one we do not know.
std::string_view symbolIconName(std::string_view systemImage);
// The symbol's themed icon, the theme's "image-missing" when the theme lacks it.
QIcon symbolIcon(std::string_view systemImage);

// The contrast ratio of two colours as the web's accessibility guidelines define it (1 to 21).
double contrastRatio(const QColor& first, const QColor& second);
// `wanted`, darkened on a light background (lightened on a dark one) until text in it reads
// at 4.5:1 or more against `background`.
QColor legibleTextColour(const QColor& wanted, const QColor& background);

// A label that shows outside text literally, wraps, and takes the style.
QLabel* plainLabel(QWidget* parent, TextStyle style);
void applyTextStyle(QWidget* widget, TextStyle style);
// A button title with every '&' doubled, so it shows literally and makes no mnemonic.
std::string buttonTitle(std::string_view text);

void setTextIfChanged(QLabel* label, const std::string& text);
void setAccessibleNameIfChanged(QWidget* widget, const std::string& name);
void setAccessibleDescriptionIfChanged(QWidget* widget, const std::string& description);
// The symbol's themed icon at the given size.
void setSymbol(QLabel* label, std::string_view systemImage, int size);
// A thin horizontal line between rows or sections.
QFrame* divider(QWidget* parent);
// The symbol's themed icon on a button, beside its title.
void setButtonSymbol(QAbstractButton* button, std::string_view systemImage);
// Scrolls the nearest scroll area holding `widget` until the widget is in view.
void revealInScrollArea(QWidget* widget);
// `unit` reads as one element named by its own accessible name; its children are hidden.
void combineChildren(QWidget* unit, std::initializer_list<QWidget*> children);

}  // namespace veltrin
