#pragma once

#include <string>

class QWidget;

namespace veltrin {

// Installs, once, the accessible-interface factory of the views: a widget marked as combined
// reads as one element without children, a heading label carries the heading role.
void installViewAccessibility();

// Assistive technology reads `widget` as a heading; any interface made for it earlier (a
// label's text makes one) is replaced.
void markHeading(QWidget* widget);

// Assistive technology reads `widget` as one element named by its accessible name, without
// children; any interface made for it earlier is replaced.
void markCombined(QWidget* widget);

// A combo box read by its accessible name (not by its current choice, which is its value).
void markNamedChoice(QWidget* comboBox);

// `group` (named by its accessible name) holds radio buttons: checkable buttons of which one is
// chosen, each marked with `markRadioButton`.
void markRadioGroup(QWidget* group);
void markRadioButton(QWidget* button);

// `widget` is an alert (a failure notice), read as one element like a combined one.
void markAlert(QWidget* widget);

// Assistive technology does not see `widget` (a decorative image).
void markHidden(QWidget* widget);

// Assistive technology reads `value` as the widget's value (a progress bar's step or share
// as words). Call it once when the widget is made, before anything asks for its interface.
void setAccessibleValue(QWidget* widget, const std::string& value);

}  // namespace veltrin
