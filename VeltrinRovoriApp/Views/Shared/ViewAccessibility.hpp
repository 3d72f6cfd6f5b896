#pragma once

#include <string>

class QWidget;

namespace veltrin {

// Installs, once, the accessible-interface factory of the views: a widget marked as combined
// reads as one element without children, a heading label carries the heading role.
void installViewAccessibility();

// Assistive technology reads `value` as the widget's value (a progress bar's step or share
// as words). Call it once when the widget is made, before anything asks for its interface.
void setAccessibleValue(QWidget* widget, const std::string& value);

}  // namespace veltrin
