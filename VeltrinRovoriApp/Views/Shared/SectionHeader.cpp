#include "VeltrinRovoriApp/Views/Shared/SectionHeader.hpp"

#include <QLabel>

#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

QLabel* sectionHeader(QWidget* parent, const std::string& text) {
    QLabel* label = plainLabel(parent, TextStyle::body);
    markHeading(label);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setText(QString::fromStdString(text));
    return label;
}

}  // namespace veltrin
