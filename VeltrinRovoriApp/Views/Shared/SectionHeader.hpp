#pragma once

#include <string>

class QLabel;
class QWidget;

namespace veltrin {

// A section's header: the text in the headline font (semibold body), read as a heading.
QLabel* sectionHeader(QWidget* parent, const std::string& text);

}  // namespace veltrin
